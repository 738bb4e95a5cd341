#!/usr/bin/env python3
"""ruvpos.exe under Wine, as a Windows technician uses it:

    wine_cli.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR

COM ports are mapped into a throw-away Wine prefix as dosdevices links: a
simulated terminal (ruvpos-sim from the native build, its pty taking 7E2
through the 32-bit line-settings shim), /dev/null, and nothing at all.
Checks that `ruvpos ports` lists the mapped ports, that the Bulgarian texts
arrive as UTF-8 both redirected and on a console, that a payment prints its
reply, and that a port that does not open is explained.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

NATIVE, WINDOWS = (os.path.abspath(d) for d in sys.argv[1:3]) if len(sys.argv) == 3 else ("", "")
RUVPOS = os.path.join(WINDOWS, "bin", "ruvpos.exe")
DLL_DIR = os.path.join(WINDOWS, "bin")
SIM = os.path.join(NATIVE, "tools", "sim", "ruvpos-sim")
SHIM32 = os.path.join(NATIVE, "tools", "ptyline", "libruvpos-ptyline32.so")

PORT_NOT_OPENED = ("COM \u043f\u043e\u0440\u0442\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435 "
                   "\u0434\u0430 \u0431\u044a\u0434\u0435 "
                   "\u0438\u043d\u0438\u0446\u0438\u0430\u043b\u0438\u0437\u0438\u0440\u0430\u043d!")
# Cursor switching that Wine's console adds around each write.
ESCAPES = re.compile(rb"\x1b\[\?25[hl]")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class WineCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ruvpos-wine-cli-")
        prefix = os.path.join(cls.work, "prefix")
        os.makedirs(prefix)
        cls.env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree=;mshtml=", WINEPATH=windows_path(DLL_DIR),
                       HOME=cls.work, LANG="C.UTF-8")
        cls.env.pop("DISPLAY", None)
        # Wine's services outlive wineboot and keep whatever output it had:
        # a pipe would never end.
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-p"], env=cls.env, check=True, **quiet)
        subprocess.run(["wineboot", "-i"], env=cls.env, check=True, **quiet)
        cls.sim = subprocess.Popen([SIM, "--pty"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        links = {"com12": cls.sim.stdout.readline().strip(), "com6": "/dev/null"}
        for name, target in links.items():
            os.symlink(target, os.path.join(prefix, "dosdevices", name))

    @classmethod
    def tearDownClass(cls):
        cls.sim.stdin.close()
        cls.sim.wait(timeout=30)
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False)
        shutil.rmtree(cls.work, ignore_errors=True)

    def ruvpos(self, *args, **variables):
        return subprocess.run(["wine", RUVPOS, *args], capture_output=True, timeout=300,
                              env=dict(self.env, **variables), check=False)

    def test_ports_lists_the_com_ports_that_exist_only_as_dos_names(self):
        listed = self.ruvpos("ports").stdout.decode().split()
        self.assertIn("COM12", listed)
        self.assertIn("COM6", listed)
        self.assertNotIn("COM7", listed)

    def test_redirected_texts_are_utf8_and_the_cause_follows(self):
        cases = [("COM7", "COM7 does not exist; present: "),
                 ("COM6", "COM6 is not a serial device")]
        for port, said in cases:
            with self.subTest(port=port):
                result = self.ruvpos("test", "--port", port)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.decode("utf-8").splitlines()
                self.assertIn(PORT_NOT_OPENED, lines[0])
                self.assertIn(said, lines[1])
                if port == "COM7":
                    self.assertIn("COM12", lines[1])

    def test_console_gets_the_texts_whole(self):
        master, slave = os.openpty()
        process = subprocess.Popen(["wine", RUVPOS, "test", "--port", "COM7"], stdin=slave,
                                   stdout=slave, stderr=slave, env=dict(self.env, TERM="dumb"))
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
        result = self.ruvpos("one", "--port", "COM12", "--amount", "1500", LD_PRELOAD=SHIM32)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"AMount", result.stdout)
        self.assertIn(b"000000001500", result.stdout)


if __name__ == "__main__":
    if not NATIVE:
        sys.exit("usage: wine_cli.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
