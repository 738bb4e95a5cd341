#!/usr/bin/env python3
"""Tests of the ruvpos command, run by CTest one group at a time:

    RUVPOS=... RUVPOS_SIM=... RUVPOS_SHIM=... cli_tests.py GROUP

RUVPOS is the ruvpos executable, RUVPOS_SIM the simulator program and
RUVPOS_SHIM the line-settings shim that the library needs on a pty.
"""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simline import preloaded, simulator  # noqa: E402

RUVPOS = os.environ["RUVPOS"]
SIM = os.environ["RUVPOS_SIM"]
SHIM = os.environ["RUVPOS_SHIM"]

# The texts of the library that arrive in windows-1251.
ABORTED_BY_USER = ("\u0422\u0440\u0430\u043d\u0437\u0430\u043a\u0446\u0438\u044f\u0442\u0430 "
                   "\u0435 \u0441\u043f\u0440\u044f\u043d\u0430 \u043e\u0442 "
                   "\u043f\u043e\u0442\u0440\u0435\u0431\u0438\u0442\u0435\u043b\u044f!")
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


class Usage(unittest.TestCase):
    CASES = [
        [],
        ["frobnicate"],
        ["one", "--port", "/dev/null"],
        ["one", "--port", "/dev/null", "--amount", "15.00"],
        ["one", "--port", "/dev/null", "--amount", "2147483648"],
        ["one", "--port", "/dev/null", "--amount", "1", "--cashback", "2"],
        ["one", "--amount", "1"],
        ["eight", "--port", "/dev/null", "--amount"],
        ["test", "--port", "/dev/null", "--ecr", "one"],
        ["close-period", "--port", "/dev/null", "--amount", "1"],
        ["help", "frobnicate"],
        ["demo", "--port", "/dev/null"],
        ["ports", "--json=yes"],
    ]

    def test_bad_usage_exits_2_with_a_message(self):
        for args in self.CASES:
            with self.subTest(args=args):
                result = ruvpos(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"ruvpos: "), result.stderr)
                self.assertEqual(result.stdout, b"")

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
        ([], ["seven", *AMOUNT, *PREMIUM, "--loyalty-scheme", "1234567"],
         "class SendAmount8 *: LoyaltyScheme have wrong length!"),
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
        ([], ["one", *AMOUNT, "--ecr", "0"], "not-approved", None),
        ([], ["one", *AMOUNT, "--operator", "10000"], "not-approved", None),
        ([], ["seven", *AMOUNT, *PREMIUM, "--loyalty-scheme", "1234567"], "not-approved", None),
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
