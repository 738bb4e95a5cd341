#!/usr/bin/env python3
"""`ruvpos OPERATION --trace` against a simulated terminal standing in for the
real device, run by CTest:

    RUVPOS=... RUVPOS_SIM=... trace_tests.py

ruvpos is started without the line-settings shim, as a technician starts
it: it preloads the shim for itself.
"""

import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simline import simulator  # noqa: E402

RUVPOS = os.environ["RUVPOS"]
SIM = os.environ["RUVPOS_SIM"]
# _IOR('T', 0x40, int), which Python's termios does not name.
TIOCGEXCL = getattr(termios, "TIOCGEXCL", 0x80045440)
CARD = "4111111111111111"
MASKED = "16************1111"
# A trace line of a frame or a single byte: time, direction, what passed.
LINE = re.compile(r"^\s+(\d+\.\d) ms  (ECR->POS|POS->ECR)  (.*)$")


def unpreloaded():
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def ruvpos(*args):
    return subprocess.run([RUVPOS, *args], capture_output=True, timeout=120, env=unpreloaded(),
                          check=False)


def marked(fd):
    """Whether the tty that `fd` is open on is marked exclusive."""
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, bytes(4)))[0] != 0


def hold(device):
    """A descriptor of `device` that changes nothing of it, as a relay or a
    modem manager keeps one."""
    return os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


def comm():
    with open("/proc/self/comm", encoding="utf-8") as f:
        return f.read().strip()


def traced(text):
    """The trace's lines as (time, direction, what), and the other lines."""
    lines = text.decode().splitlines()
    return ([LINE.match(line).groups() for line in lines if LINE.match(line)],
            [line for line in lines if not line.startswith(" ")])


class Trace(unittest.TestCase):
    def test_a_payment_shows_every_frame_in_order_before_the_reply(self):
        with simulator(SIM, ["--cardholder", CARD]) as port:
            result = ruvpos("one", "--port", port, "--amount", "1500", "--trace")
        self.assertEqual(result.returncode, 0, result.stderr)
        passed, rest = traced(result.stdout)
        self.assertEqual([(d, what.split(",")[0]) for _, d, what in passed], [
            ("ECR->POS", "'1' RequestApproval1"), ("POS->ECR", "ACK"),
            ("POS->ECR", "'3' AscAmount3"), ("ECR->POS", "ACK"),
            ("ECR->POS", "'4' SendAmount6"), ("POS->ECR", "ACK"),
            ("POS->ECR", "'5' Authorisation5"), ("ECR->POS", "ACK")])
        times = [float(t) for t, _, _ in passed]
        self.assertEqual(times, sorted(times))
        # The reply's table follows the whole trace.
        text = result.stdout.decode()
        self.assertLess(text.rindex("ECR->POS  ACK"), text.index("\nTerminalId "))
        self.assertIn("CardholderId             " + MASKED, text)
        self.assertNotIn(CARD, text + result.stderr.decode())
        self.assertEqual(rest[-1].split(), ["CardholderId", MASKED])

    def test_cardholder_whole_on_request_and_json_kept_apart(self):
        with simulator(SIM, ["--cardholder", CARD]) as port:
            whole = ruvpos("one", "--port", port, "--amount", "1500", "--trace",
                           "--show-cardholder")
            answer = ruvpos("one", "--port", port, "--amount", "1500", "--trace", "--json")
        self.assertIn("CardholderId             16" + CARD, whole.stdout.decode())
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(json.loads(answer.stdout)["reply"]["CardholderId"], MASKED)
        passed, _ = traced(answer.stderr)
        self.assertEqual(len(passed), 8, answer.stderr)

    def test_an_abort_is_traced_with_its_meaning(self):
        with simulator(SIM, ["--fault", "request:abort:17"]) as port:
            result = ruvpos("close-period", "--port", port, "--trace")
        self.assertEqual(result.returncode, 1)
        self.assertIn("AbortMessage             17 (the transaction was stopped by the user)",
                      result.stdout.decode())

    def test_the_terminals_device_is_held_while_traced_and_freed_after(self):
        # A terminal silent after the amount message keeps the traced
        # payment going until SIGINT; one that answers lets it end.
        for sim_args, sig in ((["--fault", "answer:silence"], signal.SIGINT), ([], None)):
            with self.subTest(signal=sig), simulator(SIM, sim_args) as port:
                holder = hold(port)
                self.addCleanup(os.close, holder)
                self.assertFalse(marked(holder))
                child = subprocess.Popen([RUVPOS, "one", "--port", port, "--amount", "1500",
                                          "--trace"], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=unpreloaded(),
                                         preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                          signal.SIG_DFL))
                for line in child.stdout:
                    if b"SendAmount" in line:
                        break
                if sig is not None:
                    self.assertTrue(marked(holder))
                    other = subprocess.run([RUVPOS, "test", "--port", port],
                                           capture_output=True, timeout=60, check=False,
                                           env=unpreloaded())
                    self.assertEqual(other.returncode, 1)
                    self.assertIn(f"{port} is held by another program: process {child.pid} "
                                  "(ruvpos)", other.stderr.decode())
                    child.send_signal(sig)
                _, err = child.communicate(timeout=60)
                self.assertEqual(child.returncode, 128 + sig if sig else 0, err)
                self.assertFalse(marked(holder))
                fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(holder, fcntl.LOCK_UN)

    def test_a_device_that_another_program_holds_is_refused_untouched(self):
        # How the other program holds the device, and what ruvpos says.
        cases = [(lambda fd: fcntl.flock(fd, fcntl.LOCK_EX), "held by another program"),
                 (lambda fd: fcntl.ioctl(fd, termios.TIOCEXCL), "held exclusively by another "
                  "program")]
        for take, said in cases:
            with self.subTest(said=said), simulator(SIM) as port:
                holder = hold(port)
                self.addCleanup(os.close, holder)
                take(holder)
                before = (termios.tcgetattr(holder), marked(holder))
                result = ruvpos("one", "--port", port, "--amount", "1500", "--trace")
                self.assertEqual(result.returncode, 1, result.stderr)
                # The simulator has the device open too.
                self.assertRegex(result.stderr.decode(),
                                 rf"^ruvpos: cannot trace: {port} is {said}: process(es)? (.*, )?"
                                 rf"{os.getpid()} \({comm()}\)")
                self.assertEqual(result.stdout, b"")
                self.assertEqual((termios.tcgetattr(holder), marked(holder)), before)
                fcntl.ioctl(holder, termios.TIOCNXCL)

    def test_a_missing_device_and_a_subcommand_without_a_dialogue(self):
        missing = ruvpos("one", "--port", "/dev/ruvpos-no-such-port", "--amount", "1",
                         "--trace")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"cannot trace /dev/ruvpos-no-such-port: No such file or directory",
                      missing.stderr)
        self.assertEqual(ruvpos("ports", "--trace").returncode, 2)


# Card data never in the clear, whatever the terminal's framing: the
# simulated terminal's reply faults, each on another operation that returns
# a card number, through the relay and ruvpos's own --trace relay, and the
# relay's recording replayed. The full table of operations and faults is the
# simulator's CardData test; here each program's own output is looked at.
CARD_NUMBER = "4975318642097531"
OPERATIONS = {
    "one": ("5", ["--amount", "1500"]),
    "two": ("5", ["--amount", "1500"]),
    "three": ("7", ["--amount", "1500", "--cashback", "200"]),
    "four": ("5", ["--amount", "1500"]),
    "five": ("5", ["--amount", "1500"]),
    "six": ("7", ["--amount", "1500", "--cashback", "200"]),
    "seven": ("9", ["--amount", "1500", "--loyalty-premium", "30", "--loyalty-scheme", "7"]),
    "eight": ("B", ["--amount", "1500", "--cashback", "200", "--loyalty-premium", "30",
                    "--loyalty-scheme", "7"]),
    "nine": ("D", ["--loyalty-premium", "30", "--loyalty-scheme", "7"]),
    "a": ("F", ["--loyalty-premium", "30", "--loyalty-scheme", "7"]),
    "b": ("H", ["--amount", "1500", "--loyalty-scheme", "7"]),
}
# The payload offset of each reply's card-holder count.
COUNT_AT = {"5": 51, "7": 63, "9": 63, "B": 75, "D": 51, "F": 51, "H": 51}
# (name, operation, fault with {count} and {digits} for the reply's count
# and fifth card digit, whether the terminal hangs up).
FAULTS = [
    ("stray_first_byte", "one", "reply:start:7F", False),
    ("digit_as_first_byte", "two", "reply:start:34", False),
    ("etx_in_the_number", "three", "reply:insert:{digits}:03", False),
    ("stx_in_the_number", "four", "reply:insert:{digits}:02", False),
    ("etx_before_the_count", "five", "reply:insert:{count}:03", False),
    ("etx_in_a_field", "six", "reply:insert:10:03", False),
    ("byte_in_the_number", "seven", "reply:insert:{digits}:41", False),
    ("bytes_after_the_check_byte", "eight", "reply:count:04", False),
    ("negative_count", "nine", "reply:count:-1", False),
    ("wrong_check", "a", "reply:check", False),
    ("another_type", "b", "reply:type:5", False),
    ("cut_short", "one", "reply:cut:60", True),
    ("delayed", "three", "reply:delay:1", False),
]


def card_digits(text):
    """The first run of 7 of the card number's digits in `text`, or None."""
    for at in range(len(CARD_NUMBER) - 6):
        if CARD_NUMBER[at:at + 7] in text:
            return CARD_NUMBER[at:at + 7]
    return None


class Program:
    """A ruvpos-sim that prints its line first; its output once it has
    ended on the end of its input."""

    def __init__(self, args):
        self.process = subprocess.Popen([SIM, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.line = self.process.stdout.readline().decode().strip()

    def finish(self):
        out, err = self.process.communicate(timeout=60)
        return out.decode() + err.decode()

    def stop(self):
        """Ends it on the end of its input unless it has ended."""
        if self.process.returncode is None:
            self.process.communicate(timeout=60)


def recorded_terminal_bytes(path):
    """The terminal's bytes of a recording, as text."""
    data = bytearray()
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#") and words[1] == "POS>ECR":
                data += bytes(int(word, 16) for word in words[2:])
    return data.decode("latin-1")


class CardData(unittest.TestCase):
    def test_no_card_number_whatever_the_framing(self):
        for name, operation, fault, hangs_up in FAULTS:
            with self.subTest(name, operation=operation):
                self.check(name, operation, fault, hangs_up)

    def check(self, name, operation, fault, hangs_up):
        reply, numbers = OPERATIONS[operation]
        fault = fault.format(count=COUNT_AT[reply], digits=COUNT_AT[reply] + 2 + 5)
        directory = self.enterContext(tempfile.TemporaryDirectory())
        recording = os.path.join(directory, "relay.rec")
        replayed = os.path.join(directory, "replay.rec")
        terminal = Program(["--pty", "--cardholder", CARD_NUMBER, "--fault", fault, "--trace"])
        self.addCleanup(terminal.stop)
        relay = Program(["--relay", terminal.line, "--trace", "--record", recording])
        self.addCleanup(relay.stop)
        traced = ruvpos(operation, "--port", relay.line, *numbers, "--trace")
        shown = {"ruvpos --trace": traced.stdout.decode() + traced.stderr.decode(),
                 "the relay's trace": relay.finish(),
                 "the simulator's trace": terminal.finish(),
                 "the relay's recording": recorded_terminal_bytes(recording)}
        # A replay does not hang up where the terminal did.
        if not hangs_up:
            replay = Program(["--pty", "--replay", recording, "--trace", "--record", replayed])
            self.addCleanup(replay.stop)
            again = ruvpos(operation, "--port", replay.line, *numbers, "--trace")
            shown["the replay's trace"] = replay.finish()
            shown["the replay's recording"] = recorded_terminal_bytes(replayed)
            shown["the replayed operation"] = again.stdout.decode() + again.stderr.decode()
            self.assertEqual(again.returncode, traced.returncode, shown)
        for what, text in shown.items():
            self.assertIsNone(card_digits(text), f"{name}, {what}:\n{text}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
