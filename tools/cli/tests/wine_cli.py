#!/usr/bin/env python3
"""ruvpos.exe under Wine, as a Windows technician uses it:

    wine_cli.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR

The exe's format chooses the architecture: a 32-bit ruvpos.exe runs under
the 32-bit Wine loader in a win32 prefix, a 64-bit one under wine64 in a
win64 prefix, each with its own wineserver. COM ports are mapped into the
throw-away prefix as dosdevices links: a simulated terminal (ruvpos-sim
from the native build, its pty taking 7E2 through the line-settings shim of
the exe's width), /dev/null, and nothing at all. Checks that `ruvpos ports`
lists the mapped ports, that the Bulgarian texts arrive as UTF-8 both
redirected and on a console, that a payment prints its reply, that a port
that does not open is explained, and that --trace prints the library's own
trace of the dialogue (RUVPOS_TRACE) before the reply, the card number
masked.
"""

import glob
import json
import os
import re
import select
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "wine"))
from winerun import Prefix, Simulator, architecture_of, windows_path  # noqa: E402

NATIVE, WINDOWS = (os.path.abspath(d) for d in sys.argv[1:3]) if len(sys.argv) == 3 else ("", "")
RUVPOS = os.path.join(WINDOWS, "bin", "ruvpos.exe")
SIM = os.path.join(NATIVE, "tools", "sim", "ruvpos-sim")

PORT_NOT_OPENED = ("COM \u043f\u043e\u0440\u0442\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435 "
                   "\u0434\u0430 \u0431\u044a\u0434\u0435 "
                   "\u0438\u043d\u0438\u0446\u0438\u0430\u043b\u0438\u0437\u0438\u0440\u0430\u043d!")
CARD_NUMBER = "4111111111111111"
# The frames and bytes of a payment, as the trace shows them after their
# times, in order.
PAYMENT_TRACE = [
    "ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok",
    "POS->ECR  ACK",
    "POS->ECR  '3' AscAmount3, 6 bytes, check 31 ok",
    "ECR->POS  ACK",
    "ECR->POS  '4' SendAmount6, 26 bytes, check 34 ok",
    "POS->ECR  ACK",
    "POS->ECR  '5' Authorisation5, 72 bytes, check 48 ok",
    "ECR->POS  ACK",
]
TIMED = re.compile(r"^ {0,8}\d+\.\d ms  (.*)$")

# Cursor switching that Wine's console adds around each write.
ESCAPES = re.compile(rb"\x1b\[\?25[hl]")


class WineCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        architecture = architecture_of(RUVPOS)
        cls.interposer = os.path.join(NATIVE, "tools", "ptyline", architecture.interposer)
        cls.work = tempfile.mkdtemp(prefix=f"ruvpos-wine-cli-{architecture.name}-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        log = open(os.path.join(cls.work, "wine.log"), "w", encoding="utf-8")
        cls.addClassCleanup(log.close)
        # The console turns the texts into the locale's encoding.
        cls.prefix = Prefix(architecture, cls.work, log, {"LANG": "C.UTF-8"})
        cls.addClassCleanup(cls.prefix.stop)
        sim = Simulator(SIM, "cli", [], cls.work)
        cls.addClassCleanup(sim.stop)
        cls.prefix.map_port("COM12", sim.path)
        cls.prefix.map_port("COM6", "/dev/null")
        traced = Simulator(SIM, "traced", ["--cardholder", CARD_NUMBER], cls.work)
        cls.addClassCleanup(traced.stop)
        cls.prefix.map_port("COM13", traced.path)

    def ruvpos(self, *args, **variables):
        return self.prefix.capture([RUVPOS, *args], variables, timeout=300)

    def test_ports_lists_the_com_ports_that_exist_only_as_dos_names(self):
        listed = self.ruvpos("ports")[1].decode().split()
        self.assertIn("COM12", listed)
        self.assertIn("COM6", listed)
        self.assertNotIn("COM7", listed)

    def test_redirected_texts_are_utf8_and_the_cause_follows(self):
        cases = [("COM7", "COM7 does not exist; present: "),
                 ("COM6", "COM6 is not a serial device")]
        for port, said in cases:
            with self.subTest(port=port):
                status, _, errors = self.ruvpos("test", "--port", port)
                self.assertEqual(status, 1)
                lines = errors.decode("utf-8").splitlines()
                self.assertIn(PORT_NOT_OPENED, lines[0])
                self.assertIn(said, lines[1])
                if port == "COM7":
                    self.assertIn("COM12", lines[1])

    def test_console_gets_the_texts_whole(self):
        master, slave = os.openpty()
        process = self.prefix.start([RUVPOS, "test", "--port", "COM7"], {"TERM": "dumb"},
                                    stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown = b""
        while select.select([master], [], [], 60)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(process.wait(timeout=60), 1)
        self.assertIn(PORT_NOT_OPENED, ESCAPES.sub(b"", shown).decode("utf-8"))

    def test_a_payment_prints_its_reply(self):
        status, output, errors = self.ruvpos("one", "--port", "COM12", "--amount", "1500",
                                             LD_PRELOAD=self.interposer)
        self.assertEqual(status, 0, errors)
        self.assertIn(b"AMount", output)
        self.assertIn(b"000000001500", output)

    def traced_payment(self, *args, **variables):
        status, output, errors = self.ruvpos("one", "--port", "COM13", "--amount", "1500",
                                             "--trace", *args, LD_PRELOAD=self.interposer,
                                             **variables)
        self.assertEqual(status, 0, errors)
        return output.decode("utf-8"), errors.decode("utf-8")

    def check_trace(self, text):
        """The timed lines of a payment's trace in order, the card number
        masked; returns the lines."""
        lines = text.splitlines()
        timed = [m.group(1) for m in map(TIMED.match, lines) if m]
        self.assertEqual(timed, PAYMENT_TRACE, text)
        self.assertIn(" " * 24 + "CardholderId             16************1111", lines)
        self.assertNotIn(CARD_NUMBER[:6], text)
        return lines

    def test_trace_prints_the_librarys_trace_before_the_reply(self):
        output, _ = self.traced_payment()
        lines = self.check_trace(output)
        reply = lines.index("TerminalId                12345678")
        self.assertTrue(all(TIMED.match(line) is None for line in lines[reply:]))
        # The temporary file goes with the operation.
        self.assertEqual(glob.glob(os.path.join(self.prefix.path, "drive_c", "**", "rvp*"),
                                   recursive=True), [])

    def test_trace_goes_to_standard_error_with_json(self):
        output, errors = self.traced_payment("--json")
        self.assertTrue(json.loads(output)["ok"])
        self.check_trace(errors)

    def test_trace_keeps_the_file_that_the_variable_names(self):
        path = os.path.join(self.work, "kept trace.txt")
        with open(path, "w", encoding="ascii") as earlier:
            earlier.write("earlier\n")
        output, _ = self.traced_payment(RUVPOS_TRACE=windows_path(path))
        with open(path, encoding="ascii") as kept:
            held = kept.read()
        self.assertTrue(held.startswith("earlier\n# "), held)
        body = [line for line in held.splitlines()[1:] if not line.startswith("# ")]
        self.assertEqual(self.check_trace(output)[:len(body)], body)


if __name__ == "__main__":
    if not NATIVE:
        sys.exit("usage: wine_cli.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
