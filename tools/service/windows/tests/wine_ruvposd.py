#!/usr/bin/env python3
"""ruvposd.exe under Wine as a console program, paying against ruvpos-sim.exe
on a COM port, served over loopback to a client on the Linux side:

    wine_ruvposd.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR SERVICE_BUILD_DIR

ruvposd.exe comes from SERVICE_BUILD_DIR (a Windows build with MinGW-w64's
posix threads), ruvpos-sim.exe from WINDOWS_BUILD_DIR (the DLL's build) of
the same width. The exe's format chooses the architecture, its Wine loader
and prefix, as for the Wine suite. Two pseudo-terminals joined like a
null-modem cable stand for COM11 (the simulator's) and COM12 (the
service's), each taking 7E2 through the line-settings interposer of the
exe's width (from NATIVE_BUILD_DIR). The service keeps its state in a
directory of the prefix's Z: drive, so its files are seen from here as
they are.

Checks that ruvposd.exe needs no DLL beyond Windows' own and carries the
hardening flags and a version resource, that its state directories are
closed to others, that the token that `ruvposd.exe token` prints opens the
API and no other does, that a payment with an Idempotency-Key is approved
with its reply's fields and the card number masked, that the journal holds
it across a killed service and a restart (the worker goes with the
service), that a retry with the same key returns the same operation
without a dialogue and the same key with another request is refused, and
that a second instance is refused, on the same state directory and on the
same port, naming it.
"""

import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tests", "wine"))
import pe_checks  # noqa: E402
from winerun import NullModem, Prefix, architecture_of, objdump, windows_path  # noqa: E402

NATIVE, WINDOWS, SERVICE = ((os.path.abspath(d) for d in sys.argv[1:4]) if len(sys.argv) == 4
                             else ("", "", ""))
RUVPOSD = os.path.join(SERVICE, "bin", "ruvposd.exe")
SIM = os.path.join(WINDOWS, "bin", "ruvpos-sim.exe")
SIM_PORT, SERVICE_PORT = "COM11", "COM12"
CARD = "4111111111111111"
TERMINAL_ID = "T0000024"
MASKED_CARD = "16************1111"
# Windows' own DLLs that the service needs beyond the library's: the token's
# random bytes, the owner of a port that is taken, the shell's folders and
# the local groups of the service's account.
SYSTEM_DLLS = pe_checks.SYSTEM_DLLS | {"bcrypt.dll", "iphlpapi.dll", "shell32.dll", "netapi32.dll"}
# Guards against a hang, not times anything must meet.
LIMIT = 120
LISTENING = re.compile(r"ruvposd: listening on http://127\.0\.0\.1:(\d+)")
# The simulator's summary of a dialogue it saw through to its reply.
COMPLETE_DIALOGUE = re.compile(r"^dialogue: .*complete", re.MULTILINE)


def wait_until(condition, what):
    deadline = time.monotonic() + LIMIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"after {LIMIT} s still not: {what}")
        time.sleep(0.05)


class Service:
    """ruvposd.exe run on COM12, listening on a port of the system's choice;
    its standard error is gathered by a thread, so that it never blocks on a
    full pipe."""

    def __init__(self, prefix, state_dir, env, listen="127.0.0.1:0"):
        self.process = prefix.start([RUVPOSD, "run", "--port", SERVICE_PORT, "--ecr", "1",
                                     "--operator", "1", "--listen", listen,
                                     "--state-dir", windows_path(state_dir)],
                                    env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        wait_until(lambda: self.port or self.process.poll() is not None,
                   "ruvposd.exe says where it listens")
        if not self.port:
            raise AssertionError(f"ruvposd.exe ended with {self.process.wait()}: {self.errors()}")

    def read(self):
        for line in self.process.stderr:
            self.lines.append(line.decode("utf-8", "replace").rstrip("\r\n"))

    @property
    def port(self):
        for line in list(self.lines):
            match = LISTENING.search(line)
            if match:
                return int(match.group(1))
        return None

    def errors(self):
        self.reader.join(timeout=LIMIT)
        return "\n".join(self.lines)

    def kill(self):
        """As a crash or a pulled plug: no chance to tidy up."""
        self.process.kill()
        self.process.wait()
        self.reader.join(timeout=LIMIT)
        self.process.stderr.close()


class Simulator:
    """ruvpos-sim.exe on COM11, each reply with the same fields; it sums up
    each dialogue on standard error and stops when its standard input
    closes."""

    def __init__(self, prefix, env, work, modem):
        self.report = os.path.join(work, "simulator.txt")
        modem.reset_speed(0)
        with open(self.report, "w") as report:
            self.process = prefix.start(
                [SIM, "--device", SIM_PORT, "--terminal-id", TERMINAL_ID, "--auth-code", "AUTH24",
                 "--cardholder", CARD], env, stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=report)
        # It serves once it has set its port to 1200 baud.
        wait_until(lambda: modem.speed(0) == termios.B1200 or self.process.poll() is not None,
                   "ruvpos-sim.exe serves COM11")

    def stop(self):
        """Its summaries, whole once it has stopped."""
        if self.process.returncode is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        with open(self.report, encoding="utf-8", errors="replace") as report:
            return report.read()


def ruvposd_processes(prefix):
    """The Linux processes of ruvposd.exe (the service and its worker) that
    run in the prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read()
            with open(f"/proc/{pid}/environ", "rb") as environ:
                variables = environ.read().split(b"\0")
        except OSError:
            continue
        if b"ruvposd.exe" in command.lower() and \
                f"WINEPREFIX={prefix.path}".encode() in variables:
            found.append(int(pid))
    return found


class Image(unittest.TestCase):
    """What the exe shows from outside, before anything runs it."""

    def test_the_exe_needs_only_windows_own_dlls_and_is_hardened(self):
        architecture = architecture_of(RUVPOSD)
        pe_checks.check_hardening(self, objdump(architecture), RUVPOSD, architecture.name,
                                  SYSTEM_DLLS)
        with open(RUVPOSD, "rb") as exe:
            image = exe.read()
        for text in ("VS_VERSION_INFO", "ruvposd.exe"):
            self.assertIn(text.encode("utf-16-le"), image)

    def check(self, ok, what, detail=""):
        """pe_checks' checks, each as a sub-test."""
        with self.subTest(what):
            self.assertTrue(ok, detail)
        return ok


class WineService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        architecture = architecture_of(RUVPOSD)
        interposer = os.path.join(NATIVE, "tools", "ptyline", architecture.interposer)
        cls.env = {"LD_PRELOAD": interposer}
        cls.work = tempfile.mkdtemp(prefix=f"ruvposd-wine-{architecture.name}-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        log = open(os.path.join(cls.work, "wine.log"), "w", encoding="utf-8")
        cls.addClassCleanup(log.close)
        cls.prefix = Prefix(architecture, cls.work, log)
        cls.addClassCleanup(cls.prefix.stop)
        cls.modem = NullModem()
        cls.addClassCleanup(cls.modem.close)
        for port, path in zip((SIM_PORT, SERVICE_PORT), cls.modem.paths):
            cls.prefix.map_port(port, path)
        cls.state_dir = os.path.join(cls.work, "state")
        cls.service = Service(cls.prefix, cls.state_dir, cls.env)
        cls.addClassCleanup(lambda: cls.service.kill())
        status, output, errors = cls.prefix.capture(
            [RUVPOSD, "token", "--state-dir", windows_path(cls.state_dir)], timeout=LIMIT)
        if status != 0:
            raise AssertionError(f"ruvposd.exe token: {status} {errors!r}")
        cls.token = output.decode().strip()

    def request(self, method, path, body=None, token=None, **headers):
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=LIMIT)
        try:
            headers["Authorization"] = f"Bearer {self.token if token is None else token}"
            if body is not None:
                headers["Content-Type"] = "application/json"
                body = json.dumps(body)
            connection.request(method, path, body, headers)
            answer = connection.getresponse()
            text = answer.read().decode("utf-8")
        finally:
            connection.close()
        return answer.status, json.loads(text) if text else None

    def pay(self, key, amount):
        return self.request("POST", "/v1/operations?wait=60",
                            {"operation": "functionOne", "amount": amount},
                            **{"Idempotency-Key": key})

    def restart(self):
        self.service.kill()
        # The worker goes with the service that started it.
        wait_until(lambda: not ruvposd_processes(self.prefix), "no ruvposd.exe left running")
        type(self).service = Service(self.prefix, self.state_dir, self.env)

    def test_the_printed_token_alone_opens_the_api(self):
        with open(os.path.join(self.state_dir, "token"), encoding="ascii") as held:
            self.assertEqual(held.read().strip(), self.token)
        self.assertRegex(self.token, r"^[0-9a-f]{64}$")
        for token, expected in [(self.token, 200), ("x" + self.token[1:], 401), ("", 401)]:
            with self.subTest(token=token[:4]):
                self.assertEqual(self.request("GET", "/v1/terminal", token=token)[0], expected)

    def test_the_state_directories_are_closed_to_others(self):
        # Wine keeps a file's access list beside it and gives the Linux file
        # the modes it allows; an access list that names only the owner,
        # SYSTEM and Administrators leaves nothing to others.
        for directory in (self.state_dir, os.path.join(self.state_dir, "journal")):
            with self.subTest(directory):
                mode = os.stat(directory).st_mode
                self.assertEqual(mode & 0o007, 0, oct(mode))

    def test_a_payment_is_journalled_and_kept_across_a_restart(self):
        sim = Simulator(self.prefix, self.env, self.work, self.modem)
        self.addCleanup(sim.stop)
        status, paid = self.pay("wine-payment-1", 1500)
        self.assertIn(status, (200, 201), paid)
        self.assertEqual(paid["state"], "approved", paid)
        reply = paid["reply"]
        self.assertEqual(reply["TerminalId"], TERMINAL_ID)
        self.assertEqual(reply["AuthorizationCode"], "AUTH24")
        self.assertEqual(reply["AMount"], "000000001500")
        self.assertEqual(reply["CardholderId"], MASKED_CARD)
        self.assertNotIn(CARD[:6], json.dumps(paid))
        self.assertTrue(os.path.isfile(os.path.join(self.state_dir, "journal", "journal.sqlite")))

        self.restart()
        status, kept = self.request("GET", f"/v1/operations/{paid['id']}")
        self.assertEqual(status, 200, kept)
        self.assertEqual((kept["state"], kept["reply"]), ("approved", reply))
        status, retried = self.pay("wine-payment-1", 1500)
        self.assertIn(status, (200, 201), retried)
        self.assertEqual((retried["id"], retried["state"]), (paid["id"], "approved"))
        status, refused = self.pay("wine-payment-1", 1600)
        self.assertEqual((status, refused["error"]), (422, "idempotency_key_reused"), refused)

        # The restarted service has the port and the terminal.
        status, second = self.pay("wine-payment-2", 700)
        self.assertEqual(second["state"], "approved", second)
        self.assertNotEqual(second["id"], paid["id"])
        # Two dialogues, the retries none.
        report = sim.stop()
        self.assertEqual(len(COMPLETE_DIALOGUE.findall(report)), 2, report)
        self.assertNotIn("problem:", report)

    def test_a_second_instance_is_refused(self):
        first = self.service.port
        # Each refusal names what is taken.
        cases = [("the same state directory", self.state_dir, "127.0.0.1:0",
                  windows_path(self.state_dir)),
                 ("the same port", os.path.join(self.work, "other-state"), f"127.0.0.1:{first}",
                  f"127.0.0.1:{first}")]
        for what, state_dir, listen, named in cases:
            with self.subTest(what):
                status, _, errors = self.prefix.capture(
                    [RUVPOSD, "run", "--port", SERVICE_PORT, "--ecr", "1", "--operator", "1",
                     "--listen", listen, "--state-dir", windows_path(state_dir)],
                    self.env, timeout=LIMIT)
                self.assertNotIn(status, (0, None), errors)
                self.assertNotIn(b"listening on", errors)
                self.assertIn(named.encode(), errors)
                if state_dir == self.state_dir:
                    # The lock file holds the first one's pid.
                    self.assertRegex(errors, rb"another ruvposd \(pid \d+\)")
        # The first serves on.
        self.assertEqual(self.request("GET", "/v1/terminal")[0], 200)


if __name__ == "__main__":
    if not NATIVE:
        sys.exit("usage: wine_ruvposd.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR SERVICE_BUILD_DIR")
    for program in (RUVPOSD, SIM):
        if not os.path.isfile(program):
            sys.exit(f"wine_ruvposd.py: {program} not found; ./run-tests windows builds it")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
