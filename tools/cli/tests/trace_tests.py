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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
