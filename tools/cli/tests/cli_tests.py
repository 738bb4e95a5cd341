#!/usr/bin/env python3
"""Tests of the ruvpos command, run by CTest one group at a time:

    RUVPOS=... RUVPOS_SIM=... RUVPOS_SHIM=... cli_tests.py GROUP

RUVPOS is the ruvpos executable, RUVPOS_SIM the simulator program and
RUVPOS_SHIM the line-settings shim that the library needs on a pty.
"""

import fcntl
import grp
import json
import os
import re
import shlex
import shutil
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simline import preloaded, simulator  # noqa: E402

RUVPOS = os.environ["RUVPOS"]
SIM = os.environ["RUVPOS_SIM"]
SHIM = os.environ["RUVPOS_SHIM"]
STRACE = shutil.which("strace")

# The texts of the library that arrive in windows-1251.
ABORTED_BY_USER = ("\u0422\u0440\u0430\u043d\u0437\u0430\u043a\u0446\u0438\u044f\u0442\u0430 "
                   "\u0435 \u0441\u043f\u0440\u044f\u043d\u0430 \u043e\u0442 "
                   "\u043f\u043e\u0442\u0440\u0435\u0431\u0438\u0442\u0435\u043b\u044f!")
# _IOR('T', 0x40, int), which Python's termios does not name.
TIOCGEXCL = getattr(termios, "TIOCGEXCL", 0x80045440)
PORT_NOT_OPENED = ("COM \u043f\u043e\u0440\u0442\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435 "
                   "\u0434\u0430 \u0431\u044a\u0434\u0435 "
                   "\u0438\u043d\u0438\u0446\u0438\u0430\u043b\u0438\u0437\u0438\u0440\u0430\u043d!")

# What the simulated terminal answers, and the reply fields of each command.
REPLY = {"TerminalId": "T0000042", "BookkeepingPeriod": "000777",
         "AuthorizationCode": "XY1234", "RetrievalReferenceNumber": "123456789012345"}
CARDHOLDER = "4111111111111111"
SIM_REPLY = ["--terminal-id", "T0000042", "--period", "000777", "--auth-code", "XY1234",
             "--rrn", "123456789012345", "--cardholder", CARDHOLDER]
HEAD = list(REPLY)
AMOUNT = ["--amount", "1500"]
CASHBACK = ["--cashback", "200"]
PREMIUM = ["--loyalty-premium", "30"]
SCHEME = ["--loyalty-scheme", "7"]
ECHOED = {"AMount": "000000001500", "Cashback": "000000000200",
          "LoyaltyPremium": "000000000030"}
OPERATIONS = [
    ("one", AMOUNT, ["AMount"]),
    ("two", AMOUNT, ["AMount"]),
    ("three", AMOUNT + CASHBACK, ["AMount", "Cashback"]),
    ("four", AMOUNT, ["AMount"]),
    ("five", AMOUNT, ["AMount"]),
    ("six", AMOUNT + CASHBACK, ["AMount", "Cashback"]),
    ("seven", AMOUNT + PREMIUM + SCHEME, ["AMount", "LoyaltyPremium"]),
    ("eight", AMOUNT + CASHBACK + PREMIUM + SCHEME, ["AMount", "Cashback", "LoyaltyPremium"]),
    ("nine", PREMIUM + SCHEME, ["LoyaltyPremium"]),
    ("a", PREMIUM + SCHEME, ["LoyaltyPremium"]),
    ("b", AMOUNT + SCHEME, ["AMount"]),
]


def environment(preload=True, **variables):
    env = preloaded(SHIM) if preload else dict(os.environ)
    if not preload:
        env.pop("LD_PRELOAD", None)
    for name in ("LC_ALL", "LC_CTYPE", "LANG"):
        env.pop(name, None)
    env.update(variables)
    return env


def ruvpos(*args, env=None):
    return subprocess.run([RUVPOS, *args], capture_output=True, timeout=120,
                          env=environment() if env is None else env, check=False)


def table(output):
    """The rows of ruvpos's table: name, then the value after the spaces."""
    rows = [line.split(None, 1) for line in output.decode().splitlines() if line.strip()]
    return [(row[0], row[1] if len(row) > 1 else "") for row in rows]


# Holds a lock on each of 300 files in the directory it is given, and drops
# and takes each of them again without end.
LOCK_CHURN = """
import fcntl, os, sys
files = [open(os.path.join(sys.argv[1], str(i)), "w") for i in range(300)]
for f in files:
    fcntl.flock(f, fcntl.LOCK_EX)
print("locked", flush=True)
while True:
    for f in files:
        fcntl.flock(f, fcntl.LOCK_UN)
        fcntl.flock(f, fcntl.LOCK_EX)
"""


# Opens the tty named by its argument, marks it exclusive and keeps it open
# until its standard input ends.
MARKER = """
import fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("marked", flush=True)
sys.stdin.read()
fcntl.ioctl(fd, termios.TIOCNXCL)
"""


def under_strace(env):
    """`env` for a program that strace follows: a sanitizer build's leak
    check cannot run under a tracer."""
    env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "detect_leaks=0")))
    return env


def traced_program(tracer):
    """A pidfd of the program that strace, `tracer`, started; None until it
    has started."""
    children = f"/proc/{tracer.pid}/task/{tracer.pid}/children"
    with open(children, encoding="ascii") as f:
        pids = f.read().split()
    if not pids:
        return None
    try:
        target = os.pidfd_open(int(pids[0]))
    except ProcessLookupError:
        return None
    # Still strace's child once the pidfd is open, so that the pidfd is of
    # that program and of no other that took its number since.
    with open(children, encoding="ascii") as f:
        if pids[0] in f.read().split():
            return target
    os.close(target)
    return None


def marked(fd):
    """Whether the tty that `fd` is open on is marked exclusive."""
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, bytes(4)))[0] != 0


def hold(device):
    """A descriptor of `device` that changes nothing of it, as a relay or a
    modem manager keeps one; closed by the caller."""
    return os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


class TracedSimulator:
    """ruvpos-sim --pty --trace, its trace read line by line."""

    def __init__(self, sim_args=()):
        self.process = subprocess.Popen([SIM, "--pty", "--trace", *sim_args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.port = self.process.stdout.readline().strip()

    def wait_for(self, text):
        for line in self.process.stdout:
            if text in line:
                return line
        raise AssertionError(f"the trace ended without {text!r}")

    def stop(self):
        """The rest of the trace."""
        self.process.stdin.close()
        rest = self.process.stdout.read()
        self.process.wait(timeout=30)
        return rest


class Usage(unittest.TestCase):
    # Arguments, and what the message must say.
    CASES = [
        ([], "no subcommand"),
        (["frobnicate"], "no subcommand frobnicate"),
        (["one", "--port", "/dev/null"], "--amount"),
        (["one", "--port", "/dev/null", "--amount", "15.00"], "(amounts are in cents: 12.50 is "
         "1250)"),
        (["one", "--port", "/dev/null", "--amount", "2147483648"], "--amount"),
        (["one", "--port", "/dev/null", "--amount", "1", "--cashback", "2"], "--cashback"),
        (["one", "--amount", "1"], "--port"),
        (["eight", "--port", "/dev/null", "--amount"], "--amount needs a value"),
        (["test", "--port", "/dev/null", "--ecr", "one"], "--ecr"),
        (["close-period", "--port", "/dev/null", "--amount", "1"], "--amount"),
        (["help", "frobnicate"], "frobnicate"),
        (["demo", "--port", "/dev/null"], "--port"),
        (["ports", "--json=yes"], "--json"),
        # Each number within what its entry and the terminal take.
        (["test", "--port", "/dev/null", "--ecr", "0"], "--ecr needs a whole number from 1 to 98"),
        (["test", "--port", "/dev/null", "--ecr", "99"], "--ecr needs a whole number from 1 to 98"),
        (["test", "--port", "/dev/null", "--operator", "10000"], "--operator"),
        (["test", "--port", "/dev/null", "--operator", "-1"], "from 0 to 9999"),
        (["one", "--port", "/dev/null", "--amount", "-5"], "--amount needs a whole number from 0"),
        (["three", "--port", "/dev/null", "--amount", "1", "--cashback", "-1"], "--cashback"),
        (["nine", "--port", "/dev/null", "--loyalty-premium", "-1", "--loyalty-scheme", "1"],
         "--loyalty-premium"),
        (["b", "--port", "/dev/null", "--amount", "1", "--loyalty-scheme", "1000000"],
         "--loyalty-scheme needs a whole number from 0 to 999999"),
        (["b", "--port", "/dev/null", "--amount", "1", "--loyalty-scheme", "-1"],
         "--loyalty-scheme"),
        # Options named for what is wrong with them.
        (["one", "--port", "--amount", "1500"], "--port needs a value, but --amount follows it"),
        (["one", "--port", "/dev/null", "--amout", "5"], "unknown option --amout; did you mean "
         "--amount?"),
        (["seven", "--port", "/dev/null", "--loyalty-shceme", "5"], "did you mean "
         "--loyalty-scheme?"),
        (["test", "--prot", "/dev/null"], "did you mean --port?"),
        (["test", "--jsno"], "did you mean --json?"),
    ]

    def test_bad_usage_exits_2_with_a_message_naming_the_option(self):
        for args, said in self.CASES:
            with self.subTest(args=args):
                result = ruvpos(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"ruvpos: "), result.stderr)
                self.assertIn(said, result.stderr.decode())
                self.assertEqual(result.stdout, b"")

    def test_an_option_far_from_every_known_one_gets_no_suggestion(self):
        result = ruvpos("test", "--port", "/dev/null", "--frobnicate", "3")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"unknown option --frobnicate\n", result.stderr)

    def test_numbers_out_of_range_are_refused_before_any_byte(self):
        # These used to reach the terminal, which then waited mid-dialogue.
        cases = [["close-period", "--operator", "10000"],
                 ["seven", *AMOUNT, *PREMIUM, "--loyalty-scheme", "1000000"],
                 ["one", "--amount", "-5"]]
        sim = TracedSimulator()
        try:
            for args in cases:
                with self.subTest(args=args):
                    self.assertEqual(ruvpos(*args, "--port", sim.port).returncode, 2)
        finally:
            trace = sim.stop()
        self.assertEqual(trace, "")

    def test_range_limits_themselves_are_accepted(self):
        with simulator(SIM, ["--ecr", "98", "--operator", "0"]) as port:
            result = ruvpos("b", "--port", port, "--ecr", "98", "--operator", "0",
                            "--amount", "0", "--loyalty-scheme", "999999")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_help_lists_numbers_and_reply_fields_in_order(self):
        for command, numbers, rest in OPERATIONS:
            for args in (["help", command], [command, "--help"]):
                with self.subTest(args=args):
                    result = ruvpos(*args)
                    self.assertEqual(result.returncode, 0)
                    text = result.stdout.decode()
                    reply = text[text.index("Reply"):]
                    listed = [f for f in HEAD + rest + ["CardholderId"] if f in reply]
                    self.assertEqual(listed, HEAD + rest + ["CardholderId"])
                    self.assertEqual([reply.index(f) for f in listed],
                                     sorted(reply.index(f) for f in listed))
                    for option in numbers[::2]:
                        self.assertIn(option + " N", text)


class Operations(unittest.TestCase):
    def test_each_operation_prints_its_reply_as_a_table(self):
        cases = OPERATIONS + [("close-period", [], None)]
        with simulator(SIM, SIM_REPLY) as port:
            for command, numbers, rest in cases:
                with self.subTest(command=command):
                    result = ruvpos(command, "--port", port, *numbers)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    expected = list(REPLY.items())
                    if rest is not None:
                        expected += [(f, ECHOED[f]) for f in rest]
                        expected.append(("CardholderId", "16************1111"))
                    self.assertEqual(table(result.stdout), expected)

    def test_cardholder_shown_whole_on_request(self):
        with simulator(SIM, SIM_REPLY) as port:
            result = ruvpos("one", "--port", port, *AMOUNT, "--show-cardholder")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(("CardholderId", "16" + CARDHOLDER), table(result.stdout))

    def test_connection_test_on_the_simulator_line(self):
        with simulator(SIM) as port:
            result = ruvpos("test", "--port", port)
        self.assertEqual(result.returncode, 0, result.stderr)


class Json(unittest.TestCase):
    def test_reply_as_json_in_field_order(self):
        with simulator(SIM, SIM_REPLY) as port:
            result = ruvpos("eight", "--port", port, *AMOUNT, *CASHBACK, *PREMIUM, *SCHEME,
                            "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        answer = json.loads(result.stdout)
        self.assertEqual(answer["function"], "functionEight")
        self.assertIs(answer["ok"], True)
        self.assertEqual(list(answer["reply"].items()),
                         list(REPLY.items()) + [(f, ECHOED[f]) for f in
                                                ("AMount", "Cashback", "LoyaltyPremium")]
                         + [("CardholderId", "16************1111")])

    def test_ports_as_json(self):
        result = ruvpos("ports", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        ports = json.loads(result.stdout)["ports"]
        for port in ports:
            self.assertTrue(port["device"].startswith("/dev/"), port)


class Failures(unittest.TestCase):
    # Simulator arguments (None: no simulator), ruvpos arguments, error text.
    CASES = [
        (["--fault", "reply:abort:17"], ["one", *AMOUNT], ABORTED_BY_USER),
        (["--fault", "request:abort:17"], ["close-period"], ABORTED_BY_USER),
        (None, ["test", "--port", "/dev/ruvpos-no-such-port"], PORT_NOT_OPENED),
        (["--fault", "approval:nak"], ["close-period"], "class Functions *: NAK RequestApproval"),
    ]

    def run_case(self, sim_args, args, *extra, env):
        if sim_args is None:
            return ruvpos(*args, *extra, env=env)
        with simulator(SIM, sim_args) as port:
            return ruvpos(*args, "--port", port, *extra, env=env)

    def test_failure_exits_1_with_the_text_in_the_terminal_encoding(self):
        for sim_args, args, text in self.CASES:
            with self.subTest(args=args):
                result = self.run_case(sim_args, args, env=environment(LANG="C.UTF-8"))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertIn(text, result.stderr.decode("utf-8"))

                ascii_only = self.run_case(sim_args, args, env=environment(LC_ALL="C"))
                self.assertEqual(ascii_only.returncode, 1)
                self.assertTrue(ascii_only.stderr.isascii(), ascii_only.stderr)
                if text.isascii():
                    self.assertIn(text, ascii_only.stderr.decode())

                answer = self.run_case(sim_args, args, "--json", env=environment())
                self.assertEqual(answer.returncode, 1)
                self.assertEqual(json.loads(answer.stdout)["error"], text)


class Outcomes(unittest.TestCase):
    """--json tells with every failure what it means for the money."""

    CODES = ["17", "18", "08", "10", "07", "0D", "0F", "80", "30", "98", "99"]
    # Simulator arguments (None: no simulator), ruvpos arguments, outcome,
    # response code (None: no member).
    CASES = [
        (None, ["one", "--port", "/dev/ruvpos-no-such-port", *AMOUNT], "not-approved", None),
        (None, ["test", "--port", "/dev/ruvpos-no-such-port"], "not-approved", None),
        (["--fault", "approval:nak"], ["one", *AMOUNT], "not-approved", None),
        (["--fault", "answer:nak"], ["close-period"], "not-approved", None),
        (["--fault", "request:abort:30"], ["one", *AMOUNT], "declined", "30"),
        (["--fault", "reply:abort:01"], ["one", *AMOUNT], "unknown", None),
        (["--reply-ecr", "00"], ["one", *AMOUNT], "unknown", None),
        (["--fault", "reply:count:-1"], ["three", *AMOUNT, *CASHBACK], "unknown", None),
        (["--fault", "reply:cut:10"], ["eight", *AMOUNT, *CASHBACK, *PREMIUM, *SCHEME],
         "unknown", None),
    ] + [(["--fault", "reply:abort:" + code], ["b", *AMOUNT, *SCHEME], "declined", code)
         for code in CODES]

    def test_each_failure_carries_its_outcome(self):
        for sim_args, args, outcome, code in self.CASES:
            with self.subTest(sim=sim_args, args=args):
                if sim_args is None:
                    result = ruvpos(*args, "--json")
                else:
                    with simulator(SIM, sim_args) as port:
                        result = ruvpos(*args, "--port", port, "--json")
                self.assertEqual(result.returncode, 1, result.stderr)
                answer = json.loads(result.stdout)
                self.assertIs(answer["ok"], False)
                self.assertEqual(answer["outcome"], outcome, answer["error"])
                self.assertEqual(answer.get("responseCode"), code, answer["error"])


def with_default_signals():
    """For a child that must see SIGINT even where the test's caller
    ignores it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class InDialogue:
    """ruvpos in a payment dialogue with a terminal that falls silent once
    it has the amount message, where the library waits without a bound.
    With `holder`, the test holds the tty open too from before ruvpos
    starts, and `marked_before` tells whether it was marked then."""

    def __init__(self, *extra, holder=False, stderr=subprocess.PIPE):
        self.sim = TracedSimulator(["--fault", "answer:silence"])
        self.holder = hold(self.sim.port) if holder else None
        self.marked_before = holder and marked(self.holder)
        self.child = subprocess.Popen([RUVPOS, "one", "--port", self.sim.port, *AMOUNT, *extra],
                                      stdout=subprocess.PIPE, stderr=stderr,
                                      env=environment(), preexec_fn=with_default_signals)
        self.sim.wait_for("SendAmount")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.child.poll() is None:
            self.child.kill()
        self.child.communicate()
        if self.holder is not None:
            os.close(self.holder)
        self.sim.stop()


def nobody_can_run_ruvpos():
    """Whether the tests may run ruvpos as the user nobody: as root, with a
    build that nobody can reach."""
    return (os.geteuid() == 0 and shutil.which("runuser") is not None
            and subprocess.run(["runuser", "-u", "nobody", "--", RUVPOS, "help"],
                               capture_output=True, check=False).returncode == 0)


class PortDiagnosis(unittest.TestCase):
    def cause(self, port, env=None, user=None):
        """The line after the library's text; also checks the JSON's cause."""
        runner = ["runuser", "-u", user, "--"] if user else []
        env = environment(LANG="C.UTF-8") if env is None else env
        lines = []
        for extra in ([], ["--json"]):
            result = subprocess.run([*runner, RUVPOS, "test", "--port", port, *extra],
                                    capture_output=True, timeout=60, env=env, check=False)
            self.assertEqual(result.returncode, 1, result.stderr)
            lines = result.stderr.decode("utf-8").splitlines()
            self.assertEqual(len(lines), 2, lines)
            self.assertIn(PORT_NOT_OPENED, lines[0])
            self.assertTrue(lines[1].startswith("ruvpos: "), lines)
            if extra:
                self.assertEqual("ruvpos: " + json.loads(result.stdout)["cause"], lines[1])
        return lines[1]

    def test_each_cause_is_told(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        regular = os.path.join(work, "ttyUSB0")
        open(regular, "w", encoding="ascii").close()
        cases = [
            ("/dev/ruvpos-no-such-port", "/dev/ruvpos-no-such-port does not exist; "),
            ("COM3", "COM3 is no device here: Linux names serial ports /dev/ttyS0"),
            (regular, f"{regular} is not a serial device but a regular file"),
            (work, f"{work} is not a serial device but a directory"),
            ("/dev/null", "/dev/null is not a serial device"),
        ]
        for port, said in cases:
            with self.subTest(port=port):
                self.assertIn(said, self.cause(port))

    def test_a_missing_device_lists_those_present(self):
        present = json.loads(ruvpos("ports", "--json").stdout)["ports"]
        said = self.cause("/dev/ruvpos-no-such-port")
        if present:
            self.assertIn("present: " + ", ".join(p["device"] for p in present), said)
        else:
            self.assertIn("no serial device is present", said)

    def test_a_pty_without_the_shim_is_told_how_to_preload_it(self):
        with simulator(SIM) as port:
            said = self.cause(port, env=environment(preload=False, LANG="C.UTF-8"))
        self.assertIn(f"{port} is a pseudo-terminal", said)
        self.assertIn("LD_PRELOAD=" + SHIM, said)

    def test_the_program_holding_the_port_is_named(self):
        with InDialogue() as dialogue:
            said = self.cause(dialogue.sim.port)
        self.assertIn(f"held by another program: process {dialogue.child.pid} (ruvpos)", said)

    def test_the_lock_holder_is_named_once_while_other_locks_come_and_go(self):
        # Another program takes and drops hundreds of locks all the while,
        # so the system's list of locks moves under every look; and the test
        # holds an OFD lock on the device, which does not stop the library.
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        churner = subprocess.Popen([sys.executable, "-c", LOCK_CHURN, work],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(churner.wait)
        self.addCleanup(churner.kill)
        self.assertEqual(churner.stdout.readline(), "locked\n")
        with InDialogue(holder=True) as dialogue:
            fcntl.fcntl(dialogue.holder, fcntl.F_OFD_SETLK,
                        struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0))
            for _ in range(15):
                self.assertEqual(self.cause(dialogue.sim.port),
                                 f"ruvpos: {dialogue.sim.port} is held by another program: "
                                 f"process {dialogue.child.pid} (ruvpos); close it and try again")

    def test_a_tty_marked_exclusive_is_told_to_root_and_to_a_user(self):
        # The test is the pty's other end; another program opens the tty
        # and marks it, and keeps it open.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        device = os.ttyname(slave)
        os.chmod(device, 0o666)
        marker = subprocess.Popen([sys.executable, "-c", MARKER, device],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(marker.wait)
        self.addCleanup(marker.stdin.close)
        self.assertEqual(marker.stdout.readline(), "marked\n")
        with open(f"/proc/{marker.pid}/comm", encoding="utf-8") as f:
            holder = f"process {marker.pid} ({f.read().strip()}); close it and try again"
        # The user, and what it is told of the program that holds the tty.
        cases = [(None, holder)]
        if nobody_can_run_ruvpos():
            cases.append(("nobody", "one that this user cannot see (ask root: fuser -v "))
        for user, holder in cases:
            with self.subTest(user=user):
                said = self.cause(device, env=environment(preload=False, LANG="C.UTF-8"),
                                  user=user)
                self.assertEqual(said, f"ruvpos: {device} is held exclusively by another "
                                 f"program: {holder}" + (f"{device})" if user else ""))
                self.assertTrue(marked(slave))

    def test_a_mark_left_by_a_program_that_ended_is_told_from_a_held_one(self):
        # ruvpos killed in a dialogue leaves the library's mark on the
        # simulator's pty, which the simulator keeps open: the other end is
        # not blamed for it.
        if os.geteuid() != 0:
            self.skipTest("needs root to look at a tty that is marked exclusive")
        with InDialogue() as dialogue:
            dialogue.child.kill()
            dialogue.child.wait()
            # Looked at as root, whose open the mark does not refuse, and
            # closed again before ruvpos looks.
            look = hold(dialogue.sim.port)
            self.assertTrue(marked(look))
            os.close(look)
            sim = dialogue.sim.process.pid
            cases = [(None, f"ruvpos: {dialogue.sim.port} is marked exclusive by a program that "
                            f"has ended; only process {sim} (ruvpos-sim), the line's other end, "
                            "has it open: restart that to clear the mark")]
            if nobody_can_run_ruvpos():
                os.chmod(dialogue.sim.port, 0o666)
                cases.append(("nobody", f"ruvpos: {dialogue.sim.port} is held exclusively by "
                                        "another program: one that this user cannot see (ask "
                                        f"root: fuser -v {dialogue.sim.port})"))
            # runuser must not load the shim, which may need a sanitizer's
            # run-time; the mark refuses the open before any setting.
            for user, said in cases:
                with self.subTest(user=user):
                    self.assertEqual(self.cause(dialogue.sim.port,
                                                env=environment(preload=False, LANG="C.UTF-8"),
                                                user=user),
                                     said)

    def test_no_file_behind_another_programs_descriptor_is_looked_at(self):
        # A look at one could hang on a network or FUSE file system that no
        # longer answers; the text of the descriptors' links is enough.
        if STRACE is None:
            self.skipTest("needs strace")
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        calls = os.path.join(work, "calls")
        # Without the shim the open fails with nothing holding the pty but
        # the simulator, so every process's descriptors are looked through.
        with simulator(SIM) as port:
            result = subprocess.run(
                [STRACE, "-f", "-qq", "-o", calls,
                 "-e", "trace=%stat,%lstat,%fstat,open,openat,openat2",
                 RUVPOS, "test", "--port", port], capture_output=True, timeout=60,
                check=False, env=under_strace(environment(preload=False, LANG="C.UTF-8")))
        self.assertRegex(result.stderr.decode(),
                         rf"{port} is a pseudo-terminal, .*; it is also open in process \d+ "
                         r"\(ruvpos-sim\)")
        with open(calls, encoding="utf-8", errors="replace") as f:
            self.assertEqual(re.findall(r'"/proc/\d+/fd/\d+"', f.read()), [])

    def test_permission_denied_names_the_group_and_the_command(self):
        if os.geteuid() != 0 or shutil.which("runuser") is None:
            self.skipTest("needs root to make a device that another user may not open")
        if not nobody_can_run_ruvpos():
            self.skipTest("the build is not reachable for the user nobody")
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        device = os.ttyname(slave)
        # runuser itself must not load the shim, which may need a
        # sanitizer's run-time.
        unpreloaded = environment(preload=False, LANG="C.UTF-8")
        os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(device, 0o660)
        self.assertIn(f"permission denied: {device} belongs to group dialout (crw-rw----, owner "
                      "root); add nobody to it with: sudo usermod -aG dialout nobody",
                      self.cause(device, env=unpreloaded, user="nobody"))
        os.chmod(device, 0o600)
        self.assertIn(f"permission denied: only root may open {device} (crw-------); give it a "
                      "group of users",
                      self.cause(device, env=unpreloaded, user="nobody"))


class Interrupt(unittest.TestCase):
    def test_a_signal_in_a_dialogue_says_the_terminal_may_still_be_in_it(self):
        for sig, extra in ((signal.SIGINT, []), (signal.SIGTERM, []),
                           (signal.SIGINT, ["--json"]), (signal.SIGTERM, ["--json"])):
            with self.subTest(signal=sig.name, json=bool(extra)), InDialogue(*extra) as dialogue:
                dialogue.child.send_signal(sig)
                out, err = dialogue.child.communicate(timeout=30)
                self.assertEqual(dialogue.child.returncode, 128 + sig, err)
                self.assertIn(f"interrupted by {sig.name} during functionOne on "
                              f"{dialogue.sim.port}: the terminal may still be in the dialogue",
                              err.decode())
                if extra:
                    answer = json.loads(out)
                    self.assertIs(answer["interrupted"], True)
                    self.assertIs(answer["ok"], False)
                    self.assertEqual(answer["function"], "functionOne")
                else:
                    self.assertEqual(out, b"")

    def test_a_signal_clears_the_librarys_mark_while_another_program_holds_the_tty(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), InDialogue(holder=True) as dialogue:
                self.assertFalse(dialogue.marked_before)
                self.assertTrue(marked(dialogue.holder))
                dialogue.child.send_signal(sig)
                _, err = dialogue.child.communicate(timeout=30)
                self.assertEqual(dialogue.child.returncode, 128 + sig, err)
                self.assertFalse(marked(dialogue.holder))
                # Nor is the library's lock left behind.
                fcntl.flock(dialogue.holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(dialogue.holder, fcntl.LOCK_UN)
                after = ruvpos("test", "--port", dialogue.sim.port)
                self.assertEqual(after.returncode, 0, after.stderr)

    def test_a_sigint_that_the_caller_ignores_never_ends_the_operation(self):
        if STRACE is None:
            self.skipTest("needs strace")

        def ignoring_sigint():
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        # strace holds up every change of a signal's handling for 0.2 s, and
        # SIGINT is sent all the while: a handler in place for a moment
        # before ruvpos sees that SIGINT is ignored would take one.
        env = under_strace(environment(preload=False))
        with simulator(SIM, SIM_REPLY) as port:
            tracer = subprocess.Popen(
                [STRACE, "-f", "-qq", "-o", "/dev/null", "-E", "LD_PRELOAD=" + SHIM,
                 "-e", "trace=rt_sigaction", "-e", "inject=rt_sigaction:delay_exit=200000",
                 RUVPOS, "one", "--port", port, *AMOUNT],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                preexec_fn=ignoring_sigint)
            target = None
            sent = 0
            while tracer.poll() is None:
                target = target if target is not None else traced_program(tracer)
                if target is not None:
                    try:
                        signal.pidfd_send_signal(target, signal.SIGINT)
                        sent += 1
                    except ProcessLookupError:
                        pass
                time.sleep(0.005)
            if target is not None:
                os.close(target)
            out, err = tracer.communicate()
        self.assertGreater(sent, 0)
        self.assertEqual(tracer.returncode, 0, err)
        self.assertIn(("AMount", ECHOED["AMount"]), table(out))

    def test_a_sigterm_while_the_sigint_notice_is_written_adds_nothing(self):
        # Standard error is a full pipe, so the SIGINT's notice stays in its
        # write until the test reads it; its JSON on standard output has
        # gone out before.
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filler = 0
        try:
            while True:
                filler += os.write(writer, b"." * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        try:
            with InDialogue("--json", stderr=writer) as dialogue:
                os.close(writer)
                writer = None
                dialogue.child.send_signal(signal.SIGINT)
                first = dialogue.child.stdout.readline()
                dialogue.child.send_signal(signal.SIGTERM)
                # Until the SIGTERM is seen waiting or handled.
                status = f"/proc/{dialogue.child.pid}/status"
                while True:
                    with open(status, encoding="ascii") as f:
                        pending = [int(line.split()[1], 16) for line in f
                                   if line.startswith(("SigPnd:", "ShdPnd:"))]
                    if any(mask & (1 << (signal.SIGTERM - 1)) for mask in pending):
                        break
                    if select.select([dialogue.child.stdout], [], [], 0.01)[0]:
                        break
                with os.fdopen(reader, "rb") as errors:
                    reader = None
                    err = errors.read()[filler:]
                rest = dialogue.child.stdout.read()
                dialogue.child.wait(timeout=30)
        finally:
            for fd in (reader, writer):
                if fd is not None:
                    os.close(fd)
        self.assertEqual(dialogue.child.returncode, 128 + signal.SIGINT, err)
        self.assertEqual(json.loads(first)["signal"], "SIGINT")
        self.assertEqual(rest, b"")
        self.assertEqual(err.decode().count("interrupted by"), 1, err)
        self.assertIn("interrupted by SIGINT", err.decode())


class Demo(unittest.TestCase):
    FRAME = re.compile(r"^\s+(\d+\.\d{3}) s\s+(ECR -> terminal|terminal -> ECR)\s+'(.)' (\w+)"
                       r"\s+(\d+) bytes")
    # 1200 baud, 11 bits a character: the simulator paces its bytes so.
    CHARACTER = 11 / 1200

    def test_demo_runs_both_dialogues_and_shows_the_frames(self):
        # Started without the shim: the demo preloads it for itself.
        result = ruvpos("demo", env=environment(preload=False))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        frames = [self.FRAME.match(line) for line in result.stdout.decode().splitlines()]
        frames = [m.groups() for m in frames if m]
        self.assertEqual([(f[2], f[3]) for f in frames], [
            ("1", "RequestApproval1"), ("3", "AscAmount3"), ("4", "SendAmount6"),
            ("5", "Authorisation5"),
            ("1", "RequestApproval1"), ("3", "AscAmount3"), ("I", "ClosePeriodI"),
            ("J", "ClosePeriodResponseJ")])
        for dialogue in (frames[:4], frames[4:]):
            times = [float(f[0]) for f in dialogue]
            self.assertEqual(times, sorted(times))
            # The reply cannot have passed sooner than its bytes take on the
            # line after the first one.
            reply_bytes = int(dialogue[-1][4])
            self.assertGreaterEqual(times[-1] - times[-2] + 0.001,
                                    (reply_bytes - 1) * self.CHARACTER)
        self.assertIn(b"onResult received", result.stdout)

    def test_demo_without_its_shim_fails_clearly(self):
        result = ruvpos("demo", env=environment(preload=False,
                                                RUVPOS_PTYLINE_LIBRARY="/nonexistent.so"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"/nonexistent.so", result.stderr)


def roff_text(text):
    """A man page's source with roff's escapes undone: \\- a hyphen, fonts gone."""
    return re.sub(r"\\f[BIRP]|\\e", "", text.replace("\\-", "-"))


def options_named(text):
    return set(re.findall(r"(?<![\w-])(?:--[a-z][a-z-]*|-[a-zA-Z])(?![\w-])", text))


def program_commands(overview):
    """The subcommands that ruvpos's overview lists, two spaces in, each on a line."""
    return set(re.findall(r"^  ([a-z][a-z-]*) ", overview, re.MULTILINE))


def man_sections(page, *names):
    """The text of the named .SH sections of a man page, escapes undone."""
    parts = re.split(r"^\.SH ", page, flags=re.MULTILINE)
    return "".join(roff_text(part) for part in parts if part.split("\n", 1)[0] in names)


def man_tags(page, *sections):
    """The tags (the line after each .TP) of the named sections, one a line:
    what a man page documents as its entries."""
    text = man_sections(page, *sections)
    return "\n".join(re.findall(r"^\.TP\n(.*)$", text, re.MULTILINE))


def man_subsection(page, name):
    """The body of a man page's .SS subsection, escapes undone."""
    part = page[page.index(".SS " + name + "\n"):]
    return roff_text(re.split(r"^\.S[SH] ", part[4:], flags=re.MULTILINE)[0])


def man_subcommands(page):
    """The words that the tags of the SUBCOMMANDS section name, options left out."""
    words = set()
    for tag in man_tags(page, "SUBCOMMANDS").splitlines():
        tag = re.sub(r"^\.B[IR]? |--[a-z-]+", "", tag)
        words |= set(re.findall(r"(?<![\w-])[a-z][a-z-]*(?![\w-])", tag))
    return words


def fault_kinds_of_usage(usage):
    """The fault kinds of ruvpos-sim's usage: the items of its lists split by |."""
    faults = usage[usage.index("Faults"):usage.index("\n  --help")]
    kinds = set()
    for line in faults.splitlines():
        if "|" not in line:
            continue
        line = re.sub(r"^\s*(?:at [a-z, ]+|anywhere):", "", line)
        kinds |= {m.group(1) for item in line.split("|")
                  if (m := re.match(r"\s*([a-z]+)", item))}
    return kinds


def fault_kinds_of_man_page(page):
    """The fault kinds that the Faults part of a man page sets in bold (.BR's
    odd arguments), each its word before the first colon."""
    kinds = set()
    for line in man_subsection(page, "Faults").splitlines():
        if line.startswith(".BR "):
            bold = shlex.split(line[4:])[0::2]
            kinds |= {re.match(r"[a-z]*", word).group(0) for word in bold} - {""}
    return kinds


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ruvpos-install-")
        subprocess.run([os.environ["CMAKE"], "--install", os.environ["RUVPOS_BUILD"],
                        "--prefix", cls.prefix], check=True, capture_output=True)
        cls.bin = os.path.join(cls.prefix, "bin")
        shims = [os.path.join(root, name) for root, _, names in os.walk(cls.prefix)
                 for name in names if name == "libruvpos-ptyline.so"]
        cls.shim = shims[0] if len(shims) == 1 else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def installed_environment(self, **variables):
        env = environment(preload=False, **variables)
        env.pop("RUVPOS_PTYLINE_LIBRARY", None)
        return env

    def test_the_programs_shim_and_manual_pages_are_in_place(self):
        for path in ("bin/ruvpos", "bin/ruvpos-sim", "share/man/man1/ruvpos.1",
                     "share/man/man1/ruvpos-sim.1"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        self.assertIsNotNone(self.shim)
        self.assertEqual(os.path.basename(os.path.dirname(self.shim)), "ruvpos")

    def test_installed_demo_finds_its_own_shim_and_library(self):
        # Relative to the installed ruvpos, so nothing of the build tree
        # would be found in its place.
        result = subprocess.run([os.path.join(self.bin, "ruvpos"), "demo"], capture_output=True,
                                timeout=120, env=self.installed_environment(), check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_installed_simulator_and_shim_serve_the_installed_ruvpos(self):
        with simulator(os.path.join(self.bin, "ruvpos-sim"), SIM_REPLY) as port:
            result = subprocess.run([os.path.join(self.bin, "ruvpos"), "one", "--port", port,
                                     *AMOUNT], capture_output=True, timeout=120, check=False,
                                    env=preloaded(self.shim, self.installed_environment()))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(("AMount", ECHOED["AMount"]), table(result.stdout))

    def page(self, name):
        with open(os.path.join(self.prefix, "share/man/man1", name), encoding="utf-8") as f:
            return f.read()

    def test_manual_page_of_ruvpos_holds_its_subcommands_and_options(self):
        overview = ruvpos("help").stdout.decode()
        commands = program_commands(overview)
        self.assertIn("close-period", commands)
        self.assertIn("help", commands)
        helps = overview + "".join(ruvpos("help", command).stdout.decode()
                                   for command in commands - {"help"})
        program = options_named(helps)
        self.assertIn("--loyalty-scheme", program)
        page = self.page("ruvpos.1")
        self.assertEqual(sorted(commands), sorted(man_subcommands(page)))
        documented = options_named(man_tags(page, "SUBCOMMANDS", "OPTIONS"))
        self.assertEqual(sorted(program - documented), [], "options missing from ruvpos.1")
        # An option that no help lists is one only where the program takes it:
        # the operation with every number does not call it unknown.
        for option in sorted(documented - program):
            with self.subTest(option=option):
                result = ruvpos("eight", option)
                self.assertNotIn(b"unknown option", result.stderr)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_manual_page_of_ruvpos_sim_holds_its_options_and_faults(self):
        usage = subprocess.run([SIM, "--help"], capture_output=True, text=True,
                               timeout=60).stdout
        page = self.page("ruvpos-sim.1")
        documented = man_tags(page, "OPTIONS") + man_subsection(page, "Reply fields")
        program = options_named(usage)
        self.assertIn("--keep-timing", program)
        self.assertEqual(sorted(program), sorted(options_named(documented)))
        kinds = fault_kinds_of_usage(usage)
        self.assertIn("silence", kinds)
        self.assertEqual(sorted(kinds), sorted(fault_kinds_of_man_page(page)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
