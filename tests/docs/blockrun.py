"""Running a page's marked blocks: the scratch checkout, the simulated
terminal, the blocks that serve till the page's end, and the stopping of
whatever was started on every way out (tests/docs/run-blocks).
"""

import os
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Guards against a hang: a block (./run-demo builds the library), the text
# that until= waits for, and a process's end after its SIGTERM or its input.
BLOCK_LIMIT = 1200
UNTIL_LIMIT = 60
STOP_LIMIT = 30
# The variables of the caller's that would lead a block elsewhere than the
# stage's programs, or change what they print.
DROPPED = ("LD_PRELOAD", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "WINEPREFIX",
           "WINEDEBUG")
# What a reader's own register program is in the commands: ./my-register
# fails unless the line-settings shim was preloaded into it (the loader only
# warns of a preload it cannot find, and starts the program all the same).
MY_REGISTER = "#!/bin/sh\ngrep -q /libruvpos-ptyline.so /proc/$$/maps\n"
PRELUDE = "sudo() { \"$@\"; }\n"


# The pages start listeners on fixed ports (ruvposd's 8731, the service
# demo's 18731), so no two pages run at once on this machine, whichever
# run-blocks runs them: a page holds an abstract socket's name, which goes
# with the process that holds it however it ends. A run-blocks that a block
# runs is inside its page's hold.
PAGE_LOCK = "\0ruvpos-docs-page-with-fixed-ports"
PAGE_LOCK_HELD = "RUVPOS_DOCS_PAGE_LOCK_HELD"
PAGE_LOCK_LIMIT = 3600


@contextmanager
def page_lock():
    if os.environ.get(PAGE_LOCK_HELD):
        yield
        return
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        deadline = time.monotonic() + PAGE_LOCK_LIMIT
        told = False
        while True:
            try:
                lock.bind(PAGE_LOCK)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise Failure(f"another run-blocks held its page for {PAGE_LOCK_LIMIT} s")
                if not told:
                    print("--- waiting for another run-blocks' page to end", flush=True)
                    told = True
                time.sleep(0.2)
        os.environ[PAGE_LOCK_HELD] = "1"
        try:
            yield
        finally:
            del os.environ[PAGE_LOCK_HELD]
    finally:
        lock.close()


class Failure(Exception):
    pass


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP: whatever runs is stopped, and the runner ends."""


class Signals:
    """A signal ends the runner by an exception, but not inside a critical
    section (a child started and not yet recorded, or being stopped): there
    it waits for the section's end."""

    depth = 0
    pending = None

    @classmethod
    def handler(cls, number, _frame):
        if cls.depth:
            cls.pending = number
        else:
            raise Interrupted(number)

    @classmethod
    @contextmanager
    def critical(cls):
        cls.depth += 1
        try:
            yield
        finally:
            cls.depth -= 1
            if not cls.depth and cls.pending is not None:
                number, cls.pending = cls.pending, None
                raise Interrupted(number)


@dataclass
class Stage:
    name: str
    path: list  # directories put first on PATH
    sim: str
    shim: str
    compile: list  # the compiler's words for a C program, before the source and -o


def native_stage(build):
    library = os.path.join(build, "src", "api")
    return Stage("native", [os.path.join(build, d) for d in ("tools/cli", "tools/sim", "tools/service/app")],
                 os.path.join(build, "tools/sim/ruvpos-sim"),
                 os.path.join(build, "tools/ptyline/libruvpos-ptyline.so"),
                 ["cc", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(SOURCE, "include"),
                  "-L", library, f"-Wl,-rpath,{library}", "-lRuvPosInterface"])


def deb_stage(_build):
    return Stage("deb", ["/usr/bin"], "/usr/bin/ruvpos-sim",
                 "/usr/lib/x86_64-linux-gnu/ruvpos/libruvpos-ptyline.so",
                 ["cc", "-Wall", "-Wextra", "-Werror", "-lRuvPosInterface"])


class Output:
    """A process's output, read as it comes by a thread of its own, until its
    end or until finish(): a daemon that a block started could hold the pipe
    open past the block, and a read of it must not hold up the runner."""

    def __init__(self, process):
        self.process = process
        self.data = b""
        self.changed = threading.Condition()
        self.stop_read, self.stop_write = os.pipe()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        source = self.process.stdout.fileno()
        while True:
            ready, _, _ = select.select([source, self.stop_read], [], [])
            if self.stop_read in ready:
                break
            chunk = os.read(source, 65536)
            if not chunk:
                break
            with self.changed:
                self.data += chunk
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def text(self):
        with self.changed:
            return self.data.decode("utf-8", "replace")

    def wait_for(self, text, limit):
        """True once TEXT is in the output; False when the process ended or
        LIMIT seconds went by first."""
        wanted = text.encode()
        deadline = time.monotonic() + limit
        with self.changed:
            while wanted not in self.data:
                left = deadline - time.monotonic()
                if left <= 0 or not self.reader.is_alive():
                    return False
                self.changed.wait(left)
            return True

    def finish(self):
        """Takes what is left of the output, waiting a bounded time for its
        end, then stops reading; closes the pipe. True when the output
        ended, False when something still held it open."""
        self.reader.join(STOP_LIMIT)
        ended = not self.reader.is_alive()
        os.write(self.stop_write, b"x")
        self.reader.join()
        for descriptor in (self.stop_read, self.stop_write):
            os.close(descriptor)
        self.process.stdout.close()
        return ended


def stop_group(process, how=signal.SIGTERM):
    """Signals the process group of PROCESS (a session of its own) and waits
    for its leader; SIGKILL for what does not end. The status of its end, or
    None when it had to be killed."""
    try:
        os.killpg(process.pid, how)
    except ProcessLookupError:
        pass
    try:
        status = process.wait(STOP_LIMIT)
    except subprocess.TimeoutExpired:
        status = None
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    return status


class Simulator:
    """ruvpos-sim --pty: its pty's path is its first line; the end of its
    input stops it."""

    def __init__(self, program, arguments, env, work, simulators):
        self.errors = open(os.path.join(work, f"sim-errors-{len(simulators)}.txt"), "w+b")
        with Signals.critical():
            self.process = subprocess.Popen([program, "--pty", *arguments], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=self.errors, env=env,
                                            start_new_session=True)
            self.output = Output(self.process)
            simulators.append(self)
        if not self.output.wait_for("\n", UNTIL_LIMIT):
            self.stop()
            raise Failure(f"ruvpos-sim {' '.join(arguments)} gave no pty: {self.report()}")
        self.port = self.output.text().split("\n")[0].strip()

    def report(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
            self.process.stdin = None
        try:
            status = self.process.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            status = None
        stop_group(self.process, signal.SIGKILL)
        self.output.finish()
        return status

    def close(self):
        status = self.stop()
        errors = self.report()
        self.errors.close()
        if status != 0:
            raise Failure(f"the simulated terminal ended with {status}: {errors}")


def tracked_entries(source):
    """The source tree's top-level entries that a checkout holds."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True, check=False)
    if listed.returncode == 0 and listed.stdout:
        names = {path.split("/")[0] for path in listed.stdout.decode().split("\0") if path}
    else:
        names = {name for name in os.listdir(source) if not name.startswith((".", "build"))}
    return sorted(name for name in names if os.path.lexists(os.path.join(source, name)))


class PageRun:
    """A page's scratch checkout and what its blocks left running."""

    def __init__(self, stage, build):
        self.stage = stage
        with Signals.critical():
            self.work = tempfile.mkdtemp(prefix="ruvpos-docs-")
            try:
                self.make_checkout(build)
            except BaseException:
                shutil.rmtree(self.work, ignore_errors=True)
                raise

    def make_checkout(self, build):
        self.checkout = os.path.join(self.work, "checkout")
        self.running = []  # (block, process, output): until= blocks, serving
        self.simulators = []
        for name in ("checkout", "home", "tmp", "blocks"):
            os.mkdir(os.path.join(self.work, name))
        for name in tracked_entries(SOURCE):
            os.symlink(os.path.join(SOURCE, name), os.path.join(self.checkout, name))
        os.symlink(build, os.path.join(self.checkout, "build"))
        shutil.copy(os.path.join(SOURCE, "examples", "c-host", "main.c"),
                    os.path.join(self.checkout, "host.c"))
        register = os.path.join(self.checkout, "my-register")
        with open(register, "w", encoding="utf-8") as script:
            script.write(MY_REGISTER)
        os.chmod(register, 0o755)
        self.env = {k: v for k, v in os.environ.items() if k not in DROPPED and not k.startswith("RUVPOS_")}
        self.env[PAGE_LOCK_HELD] = "1"
        self.env.update(HOME=os.path.join(self.work, "home"), TMPDIR=os.path.join(self.work, "tmp"),
                        PATH=os.pathsep.join(self.stage.path + [os.environ.get("PATH", "/usr/bin:/bin")]))

    def run(self, number, block):
        options = block.marker.options
        env = dict(self.env)
        text = block.text
        simulator = None
        if "terminal" in options:
            simulator = Simulator(self.stage.sim, shlex.split(options.get("sim", "")), self.env,
                                  self.work, self.simulators)
            text = self.attach(block, simulator.port, text, env)
        command = self.command(number, block, text, env)
        with Signals.critical():
            process = subprocess.Popen(command, cwd=self.checkout, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            output = Output(process)
            self.running.append((block, process, output))
        if "until" in options:
            if not output.wait_for(options["until"], UNTIL_LIMIT):
                raise Failure(f"no '{options['until']}' in its output within {UNTIL_LIMIT} s "
                              f"(ended: {process.poll()})\n{output.text()}")
            return
        try:
            status = process.wait(BLOCK_LIMIT)
        except subprocess.TimeoutExpired:
            status = f"still running after {BLOCK_LIMIT} s"
        # What the block left running in the background goes with it.
        with Signals.critical():
            stop_group(process)
            held = not output.finish()
            self.running.remove((block, process, output))
        if simulator:
            self.close_simulator(simulator)
        self.judge(block, status, output.text(), held)

    def attach(self, block, port, text, env):
        """The block's text and environment for the simulated terminal on PORT."""
        env["LD_PRELOAD"] = self.stage.shim
        return text.replace(block.marker.options["terminal"], port)

    def command(self, number, block, text, env):
        """The command that runs the block; ENV is its environment."""
        script = os.path.join(self.work, "blocks", f"{number}.{block.kind}")
        if block.kind == "sh":
            # A server's SIGTERM at the page's end ends it, not the shell,
            # which then ends with its status.
            text = PRELUDE + ("trap : TERM\n" if "until" in block.marker.options else "") + text
        with open(script, "w", encoding="utf-8") as source:
            source.write(text)
        if block.kind == "sh":
            return ["bash", "-e", "-o", "pipefail", script]
        program = script + ".out"
        built = subprocess.run([*self.stage.compile[:1], script, "-o", program, *self.stage.compile[1:]],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False,
                               env=self.env)
        if built.returncode != 0:
            raise Failure(f"the C program does not compile:\n{built.stdout}{built.stderr}")
        return [program]

    @staticmethod
    def judge(block, status, output, held=False):
        options = block.marker.options
        if held:
            raise Failure(f"something that it started outside its process group still holds its "
                          f"output open\n{output}")
        expected = int(options.get("status", "0"))
        if isinstance(status, int) and status < 0:
            status = 128 - status  # killed by a signal, as a shell gives it
        if status != expected:
            raise Failure(f"it ended with {status}, not {expected}\n{output}")
        if "expect" in options and options["expect"] not in output:
            raise Failure(f"its output lacks '{options['expect']}'\n{output}")

    def finish(self):
        """Ends the serving blocks (SIGTERM), each of which must end with its
        status; then the simulators."""
        failures = []
        while self.running:
            with Signals.critical():
                block, process, output = self.running[0]
                status = stop_group(process)
                held = not output.finish()
                self.running.pop(0)
            try:
                self.judge(block, status, output.text(), held)
            except Failure as failure:
                failures.append((block, str(failure)))
        while self.simulators:
            try:
                self.close_simulator(self.simulators[0])
            except Failure as failure:
                failures.append((None, str(failure)))
        return failures

    def close_simulator(self, simulator):
        """Stops a simulated terminal, which must end with 0."""
        with Signals.critical():
            try:
                simulator.close()
            finally:
                self.simulators.remove(simulator)

    def stop_everything(self):
        for _, process, output in self.running:
            stop_group(process, signal.SIGKILL)
            output.finish()
        for simulator in self.simulators:
            simulator.stop()

    def close(self):
        with Signals.critical():
            try:
                self.stop_everything()
            finally:
                shutil.rmtree(self.work, ignore_errors=True)


def report(page, block, failure):
    print(f"\n=== FAILED: {page}" + (f", the block at line {block.line}" if block else ""))
    if block:
        print(f"--- the block ({block.kind}):")
        print(block.text.rstrip("\n"))
    print("--- " + failure.rstrip("\n"))


def run_page(stage, build, page, marked, page_run=PageRun):
    """Runs a page's blocks; the number of failures."""
    run = page_run(stage, build)
    try:
        for number, block in enumerate(marked):
            print(f"--- {page}:{block.line} ({block.kind})", flush=True)
            started = time.monotonic()
            try:
                run.run(number, block)
                print(f"    {time.monotonic() - started:.1f} s", flush=True)
            except Failure as failure:
                report(page, block, str(failure))
                for done_block, text in run.finish():
                    report(page, done_block, text)
                return 1
        failures = run.finish()
        for block, text in failures:
            report(page, block, text)
        return 1 if failures else 0
    finally:
        run.close()
