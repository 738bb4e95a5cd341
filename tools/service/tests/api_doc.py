#!/usr/bin/env python3
"""docs/integrating/http-api.md against the service's OpenAPI document:

    api_doc.py SOURCE_DIR            check; says what differs, exits 1 then
    api_doc.py --write SOURCE_DIR    rewrite the page's table of requests

The table of requests, between the page's markers, is made from
tools/service/app/openapi.json: one row for each method of each path, with
its summary, linked to the page's section of that request. The check fails
when a request is in one and not the other, when a summary differs, when a
request has no section of its own, when the table of an operation's fields
names a field that the document's Operation lacks or leaves one out, and
when the table of error codes lacks a code the document names or names one
that the service's code never gives.
"""

import json
import os
import re
import sys

PAGE = os.path.join("docs", "integrating", "http-api.md")
OPENAPI = os.path.join("tools", "service", "app", "openapi.json")
# The service's code that gives the error codes: everything but its tests.
CODE_DIRS = [os.path.join("tools", "service", part) for part in ("app", "http", "worker")]

REQUESTS_BEGIN = ("<!-- the requests: made by tools/service/tests/api_doc.py --write "
                  "from tools/service/app/openapi.json -->")
REQUESTS_END = "<!-- end of the requests -->"
FIELDS_BEGIN = "<!-- an operation's fields: checked against openapi.json's Operation -->"
FIELDS_END = "<!-- end of the fields -->"
ERRORS_BEGIN = "<!-- the error codes: checked against openapi.json and the service's code -->"
ERRORS_END = "<!-- end of the error codes -->"

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def slug(heading):
    """The anchor that mkdocs (Python-Markdown's toc) gives a heading."""
    text = re.sub(r"[^\w\s-]", "", heading).strip().lower()
    return re.sub(r"[-\s]+", "-", text)


def requests_of(document):
    """(METHOD, path, summary) of each operation of the document, in its order."""
    found = []
    for path, item in document["paths"].items():
        for method, operation in item.items():
            if method in METHODS:
                found.append((method.upper(), path, operation.get("summary", "")))
    return found


def requests_table(document):
    lines = ["| request | what it does |", "|---|---|"]
    for method, path, summary in requests_of(document):
        lines.append(f"| [`{method} {path}`](#{slug(method + ' ' + path)}) | {summary} |")
    return "\n".join(lines)


def between(page, begin, end):
    """The text between two markers, or None when the page lacks them."""
    start = page.find(begin)
    stop = page.find(end, start + 1)
    if start < 0 or stop < 0:
        return None
    return page[start + len(begin):stop].strip("\n")


def table_rows(text):
    """The cells of each body row of a Markdown table."""
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("|") or re.match(r"^\|[-|: ]+\|$", line):
            continue
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows[1:]


def codes_in(cell):
    """The code spans of a cell (`created`, `ended`), or the cell itself."""
    return re.findall(r"`([^`]+)`", cell) or [cell]


def first_code(cell):
    return codes_in(cell)[0]


def request_problems(document, page):
    table = between(page, REQUESTS_BEGIN, REQUESTS_END)
    if table is None:
        return [f"the page lacks the markers of the requests' table ({REQUESTS_BEGIN})"]
    problems = []
    documented = {}
    for cells in table_rows(table):
        request = first_code(cells[0])
        documented[request] = cells[1] if len(cells) > 1 else ""
    wanted = {f"{method} {path}": summary for method, path, summary in requests_of(document)}
    for request, summary in wanted.items():
        if request not in documented:
            problems.append(f"{request} is in the OpenAPI document but not in the page's table")
        elif documented[request] != summary:
            problems.append(f"{request}: the page says '{documented[request]}', "
                            f"the OpenAPI document '{summary}'")
    for request in documented:
        if request not in wanted:
            problems.append(f"{request} is in the page's table but not in the OpenAPI document")
    headings = {line.lstrip("#").strip().strip("`")
                for line in page.splitlines() if line.startswith("### ")}
    for request in wanted:
        if request not in headings:
            problems.append(f"{request} has no section of its own (### {request})")
    if not problems and table != requests_table(document):
        problems.append("the requests' table is not as api_doc.py --write makes it")
    return problems


def field_problems(document, page):
    table = between(page, FIELDS_BEGIN, FIELDS_END)
    if table is None:
        return [f"the page lacks the markers of the fields' table ({FIELDS_BEGIN})"]
    documented = [name for cells in table_rows(table) for name in codes_in(cells[0])]
    schema = set(document["components"]["schemas"]["Operation"]["properties"])
    problems = [f"the field {name} is in the page's table but not in the OpenAPI document's Operation"
                for name in documented if name not in schema]
    problems += [f"the Operation's field {name} is not in the page's table"
                 for name in sorted(schema - set(documented))]
    return problems


def named_codes(document):
    """The codes that the document's Error schema lists: "A stable code: a,
    b; for ..., the code of their group: c, d; e, f"."""
    text = document["components"]["schemas"]["Error"]["properties"]["error"]["description"]
    codes = []
    for part in text.split(";"):
        for word in part.rsplit(":", 1)[-1].split(","):
            if re.fullmatch(r"[a-z][a-z_]*", word.strip()):
                codes.append(word.strip())
    return codes


def code_text(source_dir):
    texts = []
    for directory in CODE_DIRS:
        for name in sorted(os.listdir(os.path.join(source_dir, directory))):
            if name.endswith(".cpp"):
                with open(os.path.join(source_dir, directory, name), encoding="utf-8") as source:
                    texts.append(source.read())
    return "\n".join(texts)


def error_problems(document, page, code):
    table = between(page, ERRORS_BEGIN, ERRORS_END)
    if table is None:
        return [f"the page lacks the markers of the error codes' table ({ERRORS_BEGIN})"]
    documented = [first_code(cells[0]) for cells in table_rows(table)]
    problems = [f"the error code {name} is in the OpenAPI document but not in the page's table"
                for name in named_codes(document) if name not in documented]
    problems += [f"the page's error code {name} is never given by the service's code"
                 for name in documented if f'"{name}"' not in code]
    return problems


def problems(document, page, code):
    return request_problems(document, page) + field_problems(document, page) + \
        error_problems(document, page, code)


def write(document, page):
    start = page.index(REQUESTS_BEGIN) + len(REQUESTS_BEGIN)
    stop = page.index(REQUESTS_END, start)
    return page[:start] + "\n" + requests_table(document) + "\n" + page[stop:]


def main(arguments):
    writing = arguments[:1] == ["--write"]
    if writing:
        arguments = arguments[1:]
    if len(arguments) != 1:
        sys.exit(__doc__)
    source_dir = arguments[0]
    with open(os.path.join(source_dir, OPENAPI), encoding="utf-8") as document_file:
        document = json.load(document_file)
    page_path = os.path.join(source_dir, PAGE)
    with open(page_path, encoding="utf-8") as page_file:
        page = page_file.read()
    if writing:
        if between(page, REQUESTS_BEGIN, REQUESTS_END) is None:
            sys.exit(f"{PAGE} lacks the markers of the requests' table: {REQUESTS_BEGIN} and "
                     f"{REQUESTS_END}; nothing written")
        with open(page_path, "w", encoding="utf-8") as page_file:
            page_file.write(write(document, page))
        return 0
    found = problems(document, page, code_text(source_dir))
    for problem in found:
        print(f"{PAGE}: {problem}", file=sys.stderr)
    if found:
        print(f"(the requests' table is remade by: {sys.argv[0]} --write {source_dir})",
              file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
