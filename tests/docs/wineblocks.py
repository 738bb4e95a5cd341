"""The wine stage of tests/docs/run-blocks: a page's ```bat blocks marked
`run: wine` in cmd under Wine, against the Windows builds.

Each page gets a throw-away Wine prefix per width (64-bit unless a block
says width=32), with its own wineserver (tests/wine/winerun.py). PATH gives
the build's bin/ (ruvpos.exe, ruvpos-sim.exe and the DLL) and ruvposd.exe's
build. terminal=COMn maps COMn in the prefix to a simulated terminal's pty
(the native ruvpos-sim); the line-settings shim of the width is preloaded
into every Wine process of the prefix, services that Wine's manager starts
among them. A block runs as a batch file, each command ending it when it fails
(errorlevel 1 or more), as `bash -e` does; its status is the last command's.
"""

import os
import re
import subprocess
import sys

import blockrun
from blockrun import SOURCE

sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))
from winerun import ARCHITECTURES, Prefix, windows_path  # noqa: E402

SYSTEM_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
WIDTHS = {"64": ARCHITECTURES["pei-x86-64"], "32": ARCHITECTURES["pei-i386"]}
ARCH_OF_WIDTH = {"64": "x64", "32": "x86"}


class WineStage(blockrun.Stage):
    pass


def stage(source, build):
    stem = os.environ.get("RUVPOS_WINDOWS_BUILD_DIR", os.path.join(source, "build-windows"))
    wine = WineStage("wine", [], os.path.join(build, "tools/sim/ruvpos-sim"), "", [])
    wine.windows = {}
    for width, arch in ARCH_OF_WIDTH.items():
        bins = [os.path.join(f"{stem}-{arch}", "bin"), os.path.join(f"{stem}-service-{arch}", "bin")]
        wine.windows[width] = [d for d in bins if os.path.isdir(d)]
    wine.interposers = {w: os.path.join(build, "tools/ptyline", a.interposer) for w, a in WIDTHS.items()}
    wine.run_page = run_page
    return wine


def batch(text):
    """The block as a batch file: no echo of the commands, and each command
    that fails ends it with its errorlevel."""
    lines = ["@echo off"]
    for line in text.rstrip("\n").split("\n"):
        lines.append(line)
        if line.strip() and not line.rstrip().endswith("^") and not re.match(r"\s*(rem\b|::)", line, re.I):
            lines.append("@if errorlevel 1 exit /b %errorlevel%")
    return "\r\n".join(lines) + "\r\n"


class WinePageRun(blockrun.PageRun):
    def make_checkout(self, build):
        super().make_checkout(build)
        self.prefixes = {}
        self.log = open(os.path.join(self.work, "wine.log"), "w", encoding="utf-8")

    def prefix(self, width):
        if width not in self.prefixes:
            if not self.stage.windows[width]:
                raise blockrun.Failure(f"no {ARCH_OF_WIDTH[width]} Windows build beside the source")
            interposer = self.stage.interposers[width]
            with blockrun.Signals.critical():
                env = {"HOME": self.env["HOME"], "LANG": "C.UTF-8", "TMPDIR": self.env["TMPDIR"],
                       "LD_PRELOAD": interposer}
                prefix = self.prefixes[width] = Prefix(WIDTHS[width], self.work, self.log, env)
            # A service that Wine's manager starts (ruvposd.exe start) gets
            # the registry's environment, not the block's: the interposer is
            # put there. A new prefix's first program starts a second
            # services.exe beside the first, each answering some requests;
            # a server started afresh has one.
            status, _ = prefix.run(["reg.exe", "add", SYSTEM_ENVIRONMENT, "/v", "LD_PRELOAD", "/d",
                                    interposer, "/f"], timeout=blockrun.STOP_LIMIT * 4)
            if status != 0:
                raise blockrun.Failure(f"reg.exe add of the system's LD_PRELOAD ended with {status}")
            prefix.stop()
            for option in ("-w", "-p"):
                subprocess.run([prefix.server, option], env=prefix.env, stdout=self.log,
                               stderr=self.log, check=True)
            # The first program starts Wine's services again, which keep its
            # output: a block's would stay open past the block.
            status, _ = prefix.run(["cmd.exe", "/c", "exit 0"], timeout=blockrun.STOP_LIMIT * 4)
            if status != 0:
                raise blockrun.Failure(f"cmd.exe in a new Wine prefix ended with {status}")
        return self.prefixes[width]

    @staticmethod
    def width(block):
        return block.marker.options.get("width", "64")

    def attach(self, block, port, text, env):
        self.prefix(self.width(block)).map_port(block.marker.options["terminal"], port)
        env["LD_PRELOAD"] = self.stage.interposers[self.width(block)]
        return text

    def command(self, number, block, text, env):
        prefix = self.prefix(self.width(block))
        script = os.path.join(self.work, "blocks", f"{number}.bat")
        with open(script, "w", encoding="utf-8", newline="") as source:
            source.write(batch(text))
        preload = env.get("LD_PRELOAD")
        env.clear()
        env.update(prefix.environment({"WINEPATH": ";".join(map(windows_path, self.stage.windows[
            self.width(block)]))}))
        if preload:
            env["LD_PRELOAD"] = preload
        return [prefix.loader, "cmd", "/c", windows_path(script)]

    def stop_everything(self):
        try:
            super().stop_everything()
            for prefix in self.prefixes.values():
                prefix.stop()
        finally:
            self.log.close()


def run_page(stage, build, page, marked):
    return blockrun.run_page(stage, build, page, marked, page_run=WinePageRun)

