"""Running Windows programs under Wine against simulated terminals, for the
Wine suite, ruvpos-sim.exe on a COM port, ruvpos.exe's own Wine checks and
the SDK archive's check.

Each architecture runs under its own Wine loader in its own throw-away
prefix: the 32-bit DLL under the 32-bit loader in a win32 prefix, the
64-bit DLL under wine64 in a win64 prefix. The loader and its wineserver
are found beside each other, never through PATH, so a different Wine first
on the PATH cannot pair a loader with a server of another version."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import termios
import threading
import tty

WINE_INSTALL = ("dpkg --add-architecture i386 && apt-get update && "
                "apt-get install -y wine wine32:i386 wine64")

# Wine's own directories first; the names on PATH are often wrapper scripts.
WINE_DIRECTORIES = ["/usr/lib/wine", "/opt/wine-stable/bin", "/usr/local/bin", "/usr/bin"]


class Architecture:
    def __init__(self, name, triple, wine_arch, loader, interposer):
        self.name = name
        self.triple = triple
        self.wine_arch = wine_arch
        self.loader = loader
        self.interposer = interposer


# Keyed by objdump's name for the file format. A 64-bit Wine process is a
# 64-bit Linux process, so it preloads the native line-settings shim.
ARCHITECTURES = {
    "pei-i386": Architecture("x86", "i686-w64-mingw32", "win32", "wine",
                             "libruvpos-ptyline32.so"),
    "pei-x86-64": Architecture("x64", "x86_64-w64-mingw32", "win64", "wine64",
                               "libruvpos-ptyline.so"),
}


class WineError(Exception):
    pass


def objdump(architecture=None):
    names = [f"{architecture.triple}-objdump"] if architecture else []
    for name in names + ["x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump", "objdump"]:
        program = shutil.which(name)
        if program:
            return program
    raise WineError("no objdump found (binutils-mingw-w64 or binutils)")


def architecture_of(binary):
    text = subprocess.run([objdump(), "-f", binary], check=True, capture_output=True,
                          text=True).stdout
    match = re.search(r"file format (\S+)", text)
    if not match or match.group(1) not in ARCHITECTURES:
        raise WineError(f"{binary} is no 32-bit or 64-bit Windows binary")
    return ARCHITECTURES[match.group(1)]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def is_program(path):
    """An executable that is no script."""
    if not os.access(path, os.X_OK):
        return False
    with open(path, "rb") as file:
        return file.read(2) != b"#!"


def find_wine(architecture):
    """The loader for the architecture and the wineserver beside it."""
    for directory in WINE_DIRECTORIES:
        loader = os.path.join(directory, architecture.loader)
        # Debian's /usr/bin/wine is a script that picks a loader itself.
        if not is_program(loader):
            continue
        for server in ("wineserver64", "wineserver32", "wineserver"):
            path = os.path.join(directory, server)
            if server == "wineserver32" and architecture.wine_arch == "win64":
                continue
            if is_program(path):
                return loader, path
    raise WineError(f"no {architecture.loader} with its wineserver found in "
                    f"{', '.join(WINE_DIRECTORIES)}. Install it: {WINE_INSTALL}")


class Prefix:
    """A throw-away Wine prefix with its own server, started, and the prefix
    made, before any program runs: services that Wine starts on demand
    inherit the output of whatever started them, and must not hold a pipe
    that the suite waits on."""

    def __init__(self, architecture, work, log, variables=None):
        self.architecture = architecture
        self.loader, self.server = find_wine(architecture)
        self.path = os.path.join(work, f"prefix-{architecture.name}")
        self.log = log
        os.makedirs(self.path)
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.path,
            "WINEARCH": architecture.wine_arch,
            "WINELOADER": self.loader,
            "WINESERVER": self.server,
            "WINEDEBUG": "-all",
            # No Mono or Gecko: the hosts are plain console programs.
            "WINEDLLOVERRIDES": "mscoree=;mshtml=",
        })
        env.pop("DISPLAY", None)
        env.pop("WINEPATH", None)
        env.setdefault("HOME", work)
        # Ones that the prefix is made with, such as the locale.
        env.update(variables or {})
        self.env = env
        version = subprocess.run([self.loader, "--version"], env=env, capture_output=True,
                                 text=True)
        if version.returncode != 0:
            raise WineError(f"{self.loader} does not run ({version.stderr.strip()}); "
                            f"install it: {WINE_INSTALL}")
        print(f"Wine ({architecture.name}): {version.stdout.strip()}, {self.loader}, {self.server}")
        subprocess.run([self.server, "-p"], env=env, stdout=log, stderr=log, check=True)
        try:
            subprocess.run([self.loader, "wineboot", "-i"], env=env, stdout=log, stderr=log,
                           check=True)
        except BaseException:
            # The server persists until told to go; no one else will tell it.
            self.stop()
            raise

    def map_port(self, port, target):
        link = os.path.join(self.path, "dosdevices", port.lower())
        if os.path.lexists(link):
            os.remove(link)
        if target:
            os.symlink(target, link)

    def environment(self, extra_env=None):
        return dict(self.env, **(extra_env or {}))

    def start(self, command, extra_env=None, **options):
        """Starts a Windows program in the background; the options are
        Popen's, for its standard streams."""
        return subprocess.Popen([self.loader] + command, env=self.environment(extra_env),
                                **options)

    def run(self, command, extra_env=None, timeout=600):
        """Runs a Windows program; returns its exit status (None on a time-out)
        and its standard output. The output goes to a file, not a pipe."""
        status, output, _ = self.capture(command, extra_env, timeout, errors=self.log)
        text = output.decode("utf-8", "replace")
        return status, text.replace("\r\n", "\n").replace("\r", "\n")

    def capture(self, command, extra_env=None, timeout=600, errors=None):
        """Runs a Windows program; returns its exit status (None on a time-out)
        and the bytes of its standard output and, unless they go to the file
        errors, its standard error. Both go to files, not pipes."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as error:
            try:
                status = subprocess.run([self.loader] + command, env=self.environment(extra_env),
                                        stdout=output, stderr=errors or error,
                                        timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                status = None
            output.seek(0)
            error.seek(0)
            return status, output.read(), error.read()

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdout=self.log, stderr=self.log)


class Simulator:
    """ruvpos-sim --pty in the background. It prints its slave path first,
    sums up every dialogue on standard error with a "problem:" line for each
    fault it found in what the library sent, and stops when its standard
    input closes."""

    def __init__(self, program, name, options, work, trace=False):
        """With `trace`, the simulator also prints its trace of the line,
        which stop() keeps in `trace`."""
        self.name = name
        self.trace = ""
        options = options + (["--trace"] if trace else [])
        self.report = os.path.join(work, f"simulator-{name}.txt")
        with open(self.report, "w", encoding="utf-8") as report:
            self.process = subprocess.Popen(
                [program, "--pty", "--ecr", "1", "--operator", "1"] + options,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=report, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.startswith("/dev/"):
            self.process.kill()
            self.process.wait()
            raise WineError(f"the {name} simulator printed no pty path (got {line!r}); "
                            f"see {self.report}")
        self.path = line

    def stop(self):
        """Returns the exit status (None if it had to be killed) and the
        problems that the simulator reported."""
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        self.trace = self.process.stdout.read()
        self.process.stdout.close()
        with open(self.report, encoding="utf-8", errors="replace") as report:
            problems = [line.strip() for line in report if line.strip().startswith("problem:")]
        return status, problems


class NullModem:
    """Two ptys whose masters this joins, as a null-modem cable joins two
    COM ports: what one end's program writes, the other end's program
    reads. The slaves stay open here, so that each line keeps its state
    while no program has it open."""

    def __init__(self):
        self.ends = [os.openpty() for _ in range(2)]
        for _, slave in self.ends:
            tty.setraw(slave)
        self.paths = [os.ttyname(slave) for _, slave in self.ends]
        self.stop_read, self.stop_write = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        masters = [master for master, _ in self.ends]
        while True:
            ready, _, _ = select.select(masters + [self.stop_read], [], [])
            if self.stop_read in ready:
                return
            for i, master in enumerate(masters):
                if master in ready:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        continue
                    os.write(masters[1 - i], data)

    def speed(self, end):
        return termios.tcgetattr(self.ends[end][1])[4]

    def reset_speed(self, end):
        attributes = termios.tcgetattr(self.ends[end][1])
        attributes[4] = attributes[5] = termios.B38400
        termios.tcsetattr(self.ends[end][1], termios.TCSANOW, attributes)

    def close(self):
        os.write(self.stop_write, b"x")
        self.thread.join()
        for master, slave in self.ends:
            os.close(master)
            os.close(slave)
