#!/usr/bin/env python3
"""`ruvpos OPERATION --trace` against a simulated terminal standing in for the
real device, run by CTest:

    RUVPOS=... RUVPOS_SIM=... trace_tests.py

ruvpos is started without the line-settings shim, as a technician starts
it: it preloads the shim for itself.
"""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simline import simulator  # noqa: E402

RUVPOS = os.environ["RUVPOS"]
SIM = os.environ["RUVPOS_SIM"]
CARD = "4111111111111111"
MASKED = "16************1111"
# A trace line of a frame or a single byte: time, direction, what passed.
LINE = re.compile(r"^\s+(\d+\.\d) ms  (ECR->POS|POS->ECR)  (.*)$")


def ruvpos(*args):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return subprocess.run([RUVPOS, *args], capture_output=True, timeout=120, env=env,
                          check=False)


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

    def test_a_missing_device_and_a_subcommand_without_a_dialogue(self):
        missing = ruvpos("one", "--port", "/dev/ruvpos-no-such-port", "--amount", "1",
                         "--trace")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"cannot trace /dev/ruvpos-no-such-port: No such file or directory",
                      missing.stderr)
        self.assertEqual(ruvpos("ports", "--trace").returncode, 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
