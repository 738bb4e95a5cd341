"""The code blocks of the documentation's pages and the markers that say
where each is run.

A fence starts at a line's start (Python-Markdown, which mkdocs uses, sees
no indented fence), and the line right before a runnable one holds its
marker:

    <!-- run: STAGE[, OPTION=VALUE]... -->
    <!-- not run: REASON -->

A value with a space or a comma is written in double quotes. The stages are
the test command's (native, deb, wine) and `ci`, which marks the test
command itself: CI runs it, no block runner does.
"""

import os
import re
import shlex
from dataclasses import dataclass, field

# The kinds that a reader types into a shell or a console: each needs a marker.
RUNNABLE = {"sh": "a Linux shell's", "bat": "a Windows console's"}
# Which stage runs which kind of block: a C program is compiled and run.
STAGE_KINDS = {"native": {"sh", "c"}, "deb": {"sh", "c"}, "wine": {"bat"}, "ci": {"sh"}}
OPTIONS = {"terminal", "sim", "until", "expect", "status", "width"}

MARKER = re.compile(r"^\s*<!--\s*(not run|run)\s*:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(`{3,}|~{3,})\s*([^\s`]*)")
INDENTED_FENCE = re.compile(r"^[ \t]+(`{3,}|~{3,})")
# The test command, with stage names: CI runs it, a block runner never does.
CI_COMMAND = re.compile(r"^\./run-tests((?:\s+[a-z]+)*)\s*(#.*)?$")


@dataclass
class Marker:
    stage: str = ""  # empty for "not run"
    options: dict = field(default_factory=dict)
    reason: str = ""


@dataclass
class Block:
    page: str
    line: int  # of the opening fence, from 1
    kind: str
    text: str
    marker: Marker = None
    marker_error: str = ""


def markdown_pages(docs_dir):
    """The pages (.md) under DOCS_DIR, as paths relative to it, sorted."""
    found = []
    for root, _, files in os.walk(docs_dir):
        found += [os.path.relpath(os.path.join(root, name), docs_dir) for name in files
                  if name.endswith(".md")]
    return sorted(found)


def pages(source):
    """README.md, then every page of docs/, as paths relative to SOURCE."""
    return ["README.md"] + [os.path.join("docs", page)
                            for page in markdown_pages(os.path.join(source, "docs"))]


def split_options(text):
    """'native, sim="--a, b", status=1' -> ["native", 'sim=--a, b', "status=1"]."""
    lexer = shlex.shlex(text, posix=True)
    lexer.whitespace = ","
    lexer.whitespace_split = True
    lexer.commenters = ""
    return [part.strip() for part in lexer]


def parse_marker(line):
    """The marker on LINE, None when it holds none; raises ValueError when it
    is not sound."""
    found = MARKER.match(line)
    if not found:
        return None
    if found.group(1) == "not run":
        if not found.group(2):
            raise ValueError("a 'not run' marker without its reason")
        return Marker(reason=found.group(2))
    try:
        parts = split_options(found.group(2))
    except ValueError as error:
        raise ValueError(f"marker '{found.group(2)}': {error}") from None
    if not parts or parts[0] not in STAGE_KINDS:
        raise ValueError(f"marker '{found.group(2)}': the stage is one of {', '.join(STAGE_KINDS)}")
    marker = Marker(stage=parts[0])
    for part in parts[1:]:
        name, equals, value = part.partition("=")
        if not equals or name not in OPTIONS:
            raise ValueError(f"marker option '{part}': the options are NAME=VALUE of "
                             f"{', '.join(sorted(OPTIONS))}")
        if name in marker.options:
            raise ValueError(f"marker option '{name}' given twice")
        if name == "status" and not value.isdigit():
            raise ValueError(f"status={value}: a number")
        if name == "width" and value not in ("32", "64"):
            raise ValueError(f"width={value}: 32 or 64")
        marker.options[name] = value
    if "sim" in marker.options and "terminal" not in marker.options:
        raise ValueError("sim= without terminal=")
    return marker


def blocks(page, text):
    """Every fenced block of a page's TEXT, with the marker before it."""
    lines = text.split("\n")
    found = []
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        fence, kind = opening.group(1), opening.group(2).lower()
        end = index + 1
        while end < len(lines) and not re.match(
                "^" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$", lines[end]):
            end += 1
        block = Block(page, index + 1, kind, "\n".join(lines[index + 1:end]) + "\n")
        if index > 0:
            try:
                block.marker = parse_marker(lines[index - 1])
            except ValueError as error:
                block.marker_error = str(error)
        found.append(block)
        index = end + 1
    return found


def stray_markers(page, text):
    """(line, fault) of each marker not right before a fence's opening line."""
    lines = text.split("\n")
    faults = []
    for index, line in enumerate(lines):
        if MARKER.match(line) and (index + 1 == len(lines) or not FENCE.match(lines[index + 1])):
            faults.append((index + 1, "a run marker not on the line right before a fence"))
    return faults


def faults(block, test_stages):
    """What is wrong with BLOCK's marker, [] when nothing is. TEST_STAGES are
    the test command's stage names."""
    where = f"{block.page}:{block.line}"
    if block.marker_error:
        return [f"{where}: {block.marker_error}"]
    marker = block.marker
    if marker is None:
        if block.kind in RUNNABLE:
            return [f"{where}: a ```{block.kind} block ({RUNNABLE[block.kind]} commands) without "
                    "<!-- run: STAGE --> or <!-- not run: REASON --> on the line before it"]
        return []
    if not marker.stage:
        return []
    if block.kind not in STAGE_KINDS[marker.stage]:
        return [f"{where}: run: {marker.stage} is not for a ```{block.kind} block"]
    if marker.stage == "ci":
        commands = [line for line in block.text.splitlines() if line.strip()]
        if len(commands) != 1 or not CI_COMMAND.match(commands[0].strip()):
            return [f"{where}: run: ci marks only the test command (./run-tests [STAGE...])"]
        unknown = set(CI_COMMAND.match(commands[0].strip()).group(1).split()) - set(test_stages)
        if unknown:
            return [f"{where}: run: ci with stages the test command lacks: {' '.join(sorted(unknown))}"]
        if marker.options:
            return [f"{where}: run: ci takes no options"]
    if marker.stage != "wine" and "width" in marker.options:
        return [f"{where}: width= is for a wine block"]
    return []


def test_stages(run_tests_text):
    """The stage names of the test command, from its default list."""
    found = re.search(r"^stages=\$\{\*:-([a-z ]+)\}", run_tests_text, re.MULTILINE)
    if not found:
        raise ValueError("run-tests has no default list of stages")
    return found.group(1).split()
