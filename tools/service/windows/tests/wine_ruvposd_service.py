#!/usr/bin/env python3
"""ruvposd.exe as a Windows service under Wine's Service Control Manager,
paying against ruvpos-sim.exe on a COM port:

    wine_ruvposd_service.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR SERVICE_BUILD_DIR

The same directories as wine_ruvposd.py, whose simulator and processes'
helpers it uses. ruvposd.exe is copied to a directory with a blank in its
name ("Program Files") and installed with a state directory whose path has
a blank and ends in a backslash, so that the command line the manager
starts it with is read back as it was meant. Then: started, a payment over
HTTP, stopped while a dialogue runs (the stop waits for it, a new operation
meanwhile is refused with 503 shutting_down, and the dialogue is committed
as approved), started again (the journal kept, the retry with the same key
answered from it), stopped and removed (the state directory stays).

Wine's manager takes no recovery on a failed exit and runs no recovery
actions, keeps no event log, and keeps no Windows access lists beyond the
Unix modes it maps them to: those are not shown here.
"""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import wine_ruvposd as console  # noqa: E402  (its argv are ours)
from winerun import NullModem, Prefix, architecture_of, windows_path  # noqa: E402

LIMIT = console.LIMIT
SYSTEM_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# The simulator's reply comes this late: the stop is asked for meanwhile.
REPLY_DELAY_MS = 6000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SlowSimulator(console.Simulator):
    """The console test's simulator, its reply held back."""

    def __init__(self, prefix, env, work, modem, delay_ms):
        self.report = os.path.join(work, "simulator-service.txt")
        modem.reset_speed(0)
        with open(self.report, "w") as report:
            self.process = prefix.start(
                [console.SIM, "--device", console.SIM_PORT, "--terminal-id", console.TERMINAL_ID,
                 "--auth-code", "AUTH24", "--cardholder", console.CARD,
                 "--fault", f"reply:delay:{delay_ms}"],
                env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=report)
        console.wait_until(
            lambda: modem.speed(0) == console.termios.B1200 or self.process.poll() is not None,
            "ruvpos-sim.exe serves COM11")
        if self.process.poll() is not None:
            raise AssertionError(f"ruvpos-sim.exe ended with {self.process.returncode}: "
                                 f"{self.stop()}")


class WineServiceManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        architecture = architecture_of(console.RUVPOSD)
        interposer = os.path.join(console.NATIVE, "tools", "ptyline", architecture.interposer)
        cls.env = {"LD_PRELOAD": interposer}
        cls.work = tempfile.mkdtemp(prefix=f"ruvposd-service-{architecture.name}-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        log = open(os.path.join(cls.work, "wine.log"), "w", encoding="utf-8")
        cls.addClassCleanup(log.close)
        # The service is started by Wine's services.exe and inherits its
        # environment: the line-settings interposer goes in from the start.
        cls.prefix = Prefix(architecture, cls.work, log, cls.env)
        cls.addClassCleanup(cls.prefix.stop)
        # A new prefix's first program updates it and starts a second
        # services.exe beside the first, each answering some requests; a
        # server started afresh has one.
        # Wine's manager gives a service the system's environment (the
        # registry's), not its own: the interposer is put there too.
        cls.prefix.capture(["reg.exe", "add", SYSTEM_ENVIRONMENT, "/v", "LD_PRELOAD", "/d",
                            interposer, "/f"], timeout=LIMIT)
        cls.prefix.stop()
        for option in ("-w", "-p"):
            subprocess.run([cls.prefix.server, option], env=cls.prefix.env, stdout=log,
                           stderr=log, check=True)
        cls.modem = NullModem()
        cls.addClassCleanup(cls.modem.close)
        for port, path in zip((console.SIM_PORT, console.SERVICE_PORT), cls.modem.paths):
            cls.prefix.map_port(port, path)
        programs = os.path.join(cls.work, "Program Files", "RuvPos")
        os.makedirs(programs)
        cls.program = os.path.join(programs, "ruvposd.exe")
        shutil.copy(console.RUVPOSD, cls.program)
        cls.state_dir = os.path.join(cls.work, "state dir")
        cls.port = free_port()

    def ruvposd(self, *arguments):
        status, output, errors = self.prefix.capture([self.program] + list(arguments),
                                                     timeout=LIMIT)
        return status, (output + errors).decode("utf-8", "replace")

    def request(self, method, path, body=None, **headers):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT)
        try:
            headers["Authorization"] = f"Bearer {self.token}"
            if body is not None:
                headers["Content-Type"] = "application/json"
                body = json.dumps(body)
            connection.request(method, path, body, headers)
            answer = connection.getresponse()
            text = answer.read().decode("utf-8")
        finally:
            connection.close()
        return answer.status, json.loads(text) if text else None

    def pay(self, key, amount, wait=60):
        return self.request("POST", f"/v1/operations?wait={wait}",
                            {"operation": "functionOne", "amount": amount},
                            **{"Idempotency-Key": key})

    def test_install_start_pay_stop_mid_dialogue_start_again_remove(self):
        status, said = self.ruvposd("install", "--port", console.SERVICE_PORT,
                                    "--listen", f"127.0.0.1:{self.port}",
                                    "--state-dir", windows_path(self.state_dir) + "\\")
        self.assertEqual(status, 0, said)
        self.assertIn('"' + windows_path(self.program) + '" service', said)
        status, said = self.ruvposd("install", "--port", console.SERVICE_PORT)
        self.assertNotEqual(status, 0, said)
        self.assertIn("installed already", said)

        status, said = self.ruvposd("start")
        self.assertEqual(status, 0, said)
        # The manager split the command line as it was meant: the state
        # directory with its blank holds the token.
        with open(os.path.join(self.state_dir, "token"), encoding="ascii") as held:
            type(self).token = held.read().strip()
        self.assertEqual(self.ruvposd("token", "--state-dir", windows_path(self.state_dir)),
                         (0, self.token + "\r\n"))

        sim = SlowSimulator(self.prefix, self.env, self.work, self.modem, REPLY_DELAY_MS)
        self.addCleanup(sim.stop)
        status, paid = self.pay("service-1", 1500)
        self.assertEqual(paid["state"], "approved", paid)
        self.assertEqual(paid["reply"]["CardholderId"], console.MASKED_CARD)

        # A dialogue runs when the stop comes.
        status, running = self.pay("service-2", 2500, wait=0)
        self.assertEqual(status, 202, running)
        console.wait_until(
            lambda: self.request("GET", f"/v1/operations/{running['id']}")[1]["phase"]
            in ("amount_acknowledged", "reply_received"), "the amount message is acknowledged")
        stopping = {}
        stopper = threading.Thread(target=lambda: stopping.update(result=self.ruvposd("stop")))
        stopper.start()
        self.addCleanup(stopper.join)
        console.wait_until(lambda: self.pay("service-3", 700, wait=0)[0] == 503,
                           "a new operation is refused while the service stops")
        status, refused = self.pay("service-3", 700, wait=0)
        self.assertEqual(refused["error"], "shutting_down", refused)
        stopper.join(timeout=LIMIT)
        self.assertEqual(stopping["result"][0], 0, stopping)
        self.assertIn("has stopped", stopping["result"][1])
        self.assertEqual(self.ruvposd("stop")[1].strip(), "the service ruvposd is not running")

        status, said = self.ruvposd("start")
        self.assertEqual(status, 0, said)
        status, kept = self.request("GET", f"/v1/operations/{running['id']}")
        self.assertEqual((kept["state"], kept["reply"]["AMount"]), ("approved", "000000002500"))
        status, retried = self.pay("service-2", 2500)
        self.assertEqual((retried["id"], retried["state"]), (running["id"], "approved"))
        status, never = self.request("GET", "/v1/operations?since=0&limit=100")
        self.assertNotIn("service-3", json.dumps(never))
        report = sim.stop()
        # The two payments, and no dialogue for the retry or the refusal.
        self.assertEqual(len(console.COMPLETE_DIALOGUE.findall(report)), 2, report)

        status, said = self.ruvposd("remove")
        self.assertEqual(status, 0, said)
        console.wait_until(lambda: not console.ruvposd_processes(self.prefix),
                           "no ruvposd.exe left running")
        status, said = self.ruvposd("start")
        self.assertIn("not installed", said)
        self.assertTrue(os.path.isfile(os.path.join(self.state_dir, "journal", "journal.sqlite")))


if __name__ == "__main__":
    if not console.NATIVE:
        sys.exit("usage: wine_ruvposd_service.py NATIVE_BUILD_DIR WINDOWS_BUILD_DIR "
                 "SERVICE_BUILD_DIR")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
