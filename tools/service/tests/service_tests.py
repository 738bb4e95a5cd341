#!/usr/bin/env python3
"""ruvposd end to end: real processes, HTTP on loopback, the simulated
terminal on a pty.

    service_tests.py GROUP

Groups: Operations Failures Idempotency Events Recovery Abandon BadInput
Security Shutdown JournalFaults.
"""

import fcntl
import json
import os
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import RUVPOSD, Service, Terminal, preloaded, served

CARD = "4000123412341234"
MASKED = "16************1234"

# Each operation with the numbers it takes.
REQUESTS = {
    "functionOne": {"amount": 1500},
    "functionTwo": {"amount": 1501},
    "functionThree": {"amount": 1502, "cashback": 500},
    "functionFour": {"amount": 1503},
    "functionFive": {"amount": 1504},
    "functionSix": {"amount": 1505, "cashback": 501},
    "functionSeven": {"amount": 1506, "loyaltyPremium": 20, "loyaltyScheme": 123456},
    "functionEight": {"amount": 1507, "cashback": 502, "loyaltyPremium": 21, "loyaltyScheme": 7},
    "functionNine": {"loyaltyPremium": 22, "loyaltyScheme": 8},
    "functionA": {"loyaltyPremium": 23, "loyaltyScheme": 9},
    "functionB": {"amount": 1508, "loyaltyScheme": 10},
    "functionC": {},
}

PHASES = ["accepted", "request_acknowledged", "amount_writing", "amount_acknowledged",
          "reply_received", "ended"]


def payment(amount=1500):
    return {"operation": "functionOne", "amount": amount}


def dialogues(terminal):
    """How many dialogues the simulator saw; its summary is on stderr."""
    return terminal.errors.count("dialogue:")


def journal_bytes(service):
    data = b""
    directory = os.path.join(service.state_dir, "journal")
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            data += f.read()
    return data


def wait_for_phase(service, operation_id, phase, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        status, body = service.get(f"/v1/operations/{operation_id}")
        if status == 200 and PHASES.index(body["phase"]) >= PHASES.index(phase):
            return body
        time.sleep(0.02)
    raise AssertionError(f"operation {operation_id} never reached {phase}")


def wait_for_trace(terminal, text, limit=30):
    deadline = time.monotonic() + limit
    while text not in terminal.trace():
        if time.monotonic() > deadline:
            raise AssertionError(f"{text!r} never appeared on the line: {terminal.trace()}")
        time.sleep(0.02)


TIOCGEXCL = 0x80045440


def exclusive(port):
    """Whether the tty carries the exclusive mark."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0"))[0] != 0
    finally:
        os.close(fd)


class Operations(unittest.TestCase):
    def test_every_operation_pays_with_its_fields_and_the_card_masked(self):
        with served("--cardholder", CARD) as (terminal, service):
            for number, (function, numbers) in enumerate(REQUESTS.items()):
                with self.subTest(function):
                    status, body = service.pay({"operation": function, **numbers}, f"k{number}")
                    self.assertEqual(status, 200, body)
                    self.assertEqual(body["state"], "approved")
                    self.assertEqual(body["phase"], "ended")
                    self.assertEqual(body["request"], {"operation": function, **numbers})
                    self.assertEqual(body["reply"]["TerminalId"], "12345678")
                    if function != "functionC":
                        self.assertEqual(body["reply"]["CardholderId"], MASKED)
                        self.assertRegex(body["frames"], "CardholderId +" + MASKED.replace("*", r"\*"))
                    # The dialogue decoded as the field trace shows it.
                    self.assertIn("ECR->POS  '1' RequestApproval1", body["frames"])
                    self.assertIn("POS->ECR  ACK", body["frames"])
                    if "amount" in numbers:
                        self.assertEqual(body["reply"]["AMount"], f"{numbers['amount']:012d}")
                    status, again = service.get(f"/v1/operations/{body['id']}")
                    self.assertEqual((status, again), (200, body))
            status, listed = service.get("/v1/operations?since=0&limit=100")
            self.assertEqual([o["request"]["operation"] for o in listed["operations"]],
                             list(REQUESTS))
            status, page = service.get(f"/v1/operations?since={listed['operations'][9]['id']}")
            self.assertEqual(len(page["operations"]), 2)
            status, events = service.get("/v1/operations?limit=1")
            self.assertEqual(len(events["operations"]), 1)
            # The card number is nowhere the service keeps or says anything.
            kept = journal_bytes(service) + "".join(service.log).encode() + json.dumps(
                listed).encode()
            self.assertNotIn(CARD[:8].encode(), kept)
            self.assertNotIn(CARD[-8:].encode(), kept)
        self.assertEqual(dialogues(terminal), len(REQUESTS))

    def test_an_answer_at_once_then_the_end(self):
        with served("--fault", "reply:delay:700") as (terminal, service):
            status, body = service.post("/v1/operations", payment(), key="now")
            self.assertEqual(status, 202, body)
            self.assertEqual(body["state"], "running")
            status, terminal_state = service.get("/v1/terminal")
            self.assertEqual(terminal_state["state"], "busy")
            self.assertEqual(terminal_state["running"]["id"], body["id"])
            ended = wait_for_phase(service, body["id"], "ended")
            self.assertEqual(ended["state"], "approved")
            status, terminal_state = service.get("/v1/terminal")
            self.assertEqual(terminal_state["state"], "idle")
            self.assertEqual(terminal_state["last_dialogue"]["id"], body["id"])
            self.assertEqual(terminal_state["last_dialogue"]["state"], "approved")

    def test_a_wait_shorter_than_the_dialogue_answers_running(self):
        with served("--fault", "reply:delay:2500") as (terminal, service):
            started = time.monotonic()
            status, body = service.pay(payment(), "short", wait=1)
            self.assertEqual(status, 202, body)
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
            self.assertEqual(wait_for_phase(service, body["id"], "ended")["state"], "approved")

    def test_the_connection_test_touches_only_the_port(self):
        with served() as (terminal, service):
            status, body = service.post("/v1/terminal/test")
            self.assertEqual((status, body), (200, {"ok": True}))
            status, listed = service.get("/v1/operations")
            self.assertEqual(listed["operations"], [])
        self.assertEqual(dialogues(terminal), 0)
        self.assertNotIn("library", terminal.trace())


class Failures(unittest.TestCase):
    # fault -> error code, outcome, state
    TABLE = [
        (["--fault", "approval:nak"], "terminal_refused", "not_approved", "not_approved"),
        (["--fault", "approval:bytes:15"], "terminal_refused", "not_approved", "not_approved"),
        (["--fault", "answer:nak"], "terminal_refused", "not_approved", "not_approved"),
        (["--fault", "request:abort:17"], "terminal_response", "declined", "not_approved"),
        (["--fault", "reply:abort:17"], "terminal_response", "declined", "not_approved"),
        (["--fault", "reply:count:-1"], "reply_refused", "unknown", "unknown"),
        (["--fault", "reply:type:7"], "reply_refused", "unknown", "unknown"),
        (["--fault", "reply:field:EcrNumber:00"], "number_width", "unknown", "unknown"),
        (["--fault", "reply:cut:10"], "line_failed", "unknown", "unknown"),
    ]

    def test_each_failure_with_its_code_text_and_outcome(self):
        for sim_args, code, outcome, state in self.TABLE:
            with self.subTest(sim_args[1]), served(*sim_args) as (terminal, service):
                status, body = service.pay(payment(), "f")
                self.assertEqual(status, 200, body)
                self.assertEqual(body["state"], state)
                self.assertEqual(body["error"]["error"], code, body)
                self.assertEqual(body["error"]["outcome"], outcome)
                self.assertTrue(body["error"]["message"])
                self.assertTrue(body["error"]["advice"])
                if code == "terminal_response":
                    self.assertEqual(body["error"]["response_code"], "17")
                    # The library's Bulgarian text, decoded from windows-1251.
                    self.assertRegex(body["error"]["message"], "[\u0400-\u04ff]")

    def test_a_missing_port_in_bulgarian_and_nothing_approved(self):
        with Service("/dev/ttyRUVPOS-missing") as service:
            status, body = service.pay(payment(), "missing")
            self.assertEqual(body["state"], "not_approved")
            self.assertEqual(body["error"]["error"], "port_unavailable")
            self.assertEqual(body["error"]["outcome"], "not_approved")
            self.assertRegex(body["error"]["message"], "[\u0400-\u04ff]")
            status, test = service.post("/v1/terminal/test")
            self.assertEqual(status, 200)
            self.assertFalse(test["ok"])
            self.assertEqual(test["error"]["error"], "port_unavailable")

    def test_a_second_operation_while_one_runs_is_busy_naming_it(self):
        with served("--fault", "reply:delay:1500") as (terminal, service):
            status, first = service.post("/v1/operations", payment(), key="first")
            self.assertEqual(status, 202)
            status, busy = service.post("/v1/operations", payment(1700), key="second")
            self.assertEqual(status, 409)
            self.assertEqual(busy["error"], "terminal_busy")
            self.assertEqual(busy["running"], {"id": first["id"], "operation": "functionOne"})
            status, test = service.post("/v1/terminal/test")
            self.assertEqual(status, 409)
            wait_for_phase(service, first["id"], "ended")
            # The refused key was never journalled: it pays now.
            status, second = service.pay(payment(1700), "second")
            self.assertEqual(second["state"], "approved")
        self.assertEqual(dialogues(terminal), 2)


class Idempotency(unittest.TestCase):
    def test_the_same_key_never_starts_a_second_dialogue(self):
        with served("--fault", "reply:delay:800") as (terminal, service):
            status, first = service.post("/v1/operations", payment(), key="sale-1")
            status, again, headers = service.request("POST", "/v1/operations", payment(),
                                                     key="sale-1")
            self.assertEqual(status, 202)
            self.assertEqual(again["id"], first["id"])
            self.assertEqual(headers.get("Idempotency-Replayed"), "true")
            status, waited = service.pay(payment(), "sale-1")
            self.assertEqual((status, waited["id"], waited["state"]), (200, first["id"], "approved"))
            status, other = service.pay(payment(1501), "sale-1")
            self.assertEqual(status, 422)
            self.assertEqual(other["error"], "idempotency_key_reused")
            self.assertEqual(other["id"], first["id"])
            status, missing = service.post("/v1/operations", payment())
            self.assertEqual((status, missing["error"]), (400, "idempotency_key_required"))
        self.assertEqual(dialogues(terminal), 1)

    def test_concurrent_retries_of_one_key_are_one_operation(self):
        with served("--fault", "reply:delay:300") as (terminal, service):
            answers = []

            def retry():
                answers.append(service.pay(payment(), "racing"))

            threads = [threading.Thread(target=retry) for _ in range(12)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual({body["id"] for _, body in answers}, {answers[0][1]["id"]})
            self.assertEqual({body["state"] for _, body in answers}, {"approved"})
        self.assertEqual(dialogues(terminal), 1)


class Events(unittest.TestCase):
    def test_each_phase_as_it_happens_and_a_replay_after_a_break(self):
        with served() as (terminal, service):
            stream = service.events()
            self.assertEqual(stream.status, 200)
            status, body = service.pay(payment(), "ev")
            seen = stream.until(lambda e: e[1] == "ended")
            stream.close()
            self.assertEqual([e[1] for e in seen], PHASES)
            ids = [e[0] for e in seen]
            self.assertEqual(ids, sorted(ids))
            self.assertEqual(len(set(ids)), len(ids))
            self.assertTrue(all(e[2]["operation"]["id"] == body["id"] for e in seen))
            self.assertEqual(seen[-1][2]["operation"]["state"], "approved")
            # Each state is committed before it is announced: the journal
            # already holds what an event says.
            self.assertEqual(seen[-1][2]["operation"], service.get(f"/v1/operations/{body['id']}")[1])
            # Back after the request's acknowledgement: the rest, once.
            status, second = service.pay(payment(1600), "ev2")
            replay = service.events(last_event_id=seen[1][0])
            rest = replay.until(lambda e: e[1] == "ended" and e[2]["operation"]["id"] == second["id"])
            replay.close()
            self.assertEqual([e[0] for e in rest], list(range(seen[1][0] + 1, rest[-1][0] + 1)))
            self.assertEqual([e[1] for e in rest], PHASES[2:] + PHASES)


class Recovery(unittest.TestCase):
    # Where the service is killed: the fault that holds the dialogue there,
    # the phase it waits in, the state after the restart. The simulated
    # terminal takes the next request for approval as a new dialogue after
    # each silence but the first: a terminal silent at the approval is
    # silent for good, so there the port's release is what shows that the
    # line is free again.
    TABLE = [
        ("awaiting the request's answer", "approval:silence", "accepted", "not_approved"),
        ("after the request's ACK", "request:silence", "request_acknowledged", "not_approved"),
        ("awaiting the amount's answer", "answer:silence", "amount_writing", "unknown"),
        ("awaiting the reply", "reply:silence", "amount_acknowledged", "unknown"),
    ]

    def test_a_kill_at_each_phase_and_a_restart(self):
        for name, fault, phase, state in self.TABLE:
            with self.subTest(name), tempfile.TemporaryDirectory() as state_dir, \
                    Terminal("--scenario", self.scenario(fault)) as terminal:
                service = Service(terminal.port, state_dir=state_dir).start()
                status, body = service.post("/v1/operations", payment(), key="crash")
                wait_for_phase(service, body["id"], phase)
                # Accepted is committed before the request is written: wait
                # for the request itself on the line.
                wait_for_trace(terminal, "ECR->POS  '1'")
                service.kill()
                # The worker goes with the service and leaves the port unmarked.
                deadline = time.monotonic() + 10
                while exclusive(terminal.port) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(exclusive(terminal.port))
                with Service(terminal.port, state_dir=state_dir) as restarted:
                    status, row = restarted.get(f"/v1/operations/{body['id']}")
                    self.assertEqual(row["state"], state, row)
                    self.assertTrue(row["recovered"])
                    status, retried = restarted.pay(payment(), "crash")
                    self.assertEqual((retried["id"], retried["state"]), (body["id"], state))
                    status, terminal_state = restarted.get("/v1/terminal")
                    unresolved = [u["id"] for u in terminal_state["unresolved"]]
                    self.assertEqual(unresolved, [body["id"]] if state == "unknown" else [])
                    if state == "unknown":
                        tomorrow = time.strftime("%Y-%m-%d", time.gmtime(time.time() + 86400))
                        prune = [RUVPOSD, "journal", "prune", "--before", tomorrow,
                                 "--state-dir", state_dir]
                        refused = subprocess.run(prune, capture_output=True, text=True)
                        self.assertEqual(refused.returncode, 1, refused.stdout)
                        self.assertIn("unknown", refused.stderr)
                        self.assertEqual(restarted.get(f"/v1/operations/{body['id']}")[0], 200)
                        status, resolved = restarted.post(
                            f"/v1/operations/{body['id']}/resolve",
                            {"outcome": "approved", "note": "on the terminal's receipt"})
                        self.assertEqual((status, resolved["state"]), (200, "approved"))
                        self.assertEqual(resolved["resolution"]["note"], "on the terminal's receipt")
                        status, again = restarted.post(f"/v1/operations/{body['id']}/resolve",
                                                       {"outcome": "not_approved"})
                        self.assertEqual((status, again["error"]), (409, "not_unknown"))
                        self.assertEqual(restarted.get("/v1/terminal")[1]["unresolved"], [])
                    # The next sale pays on the same line.
                    if not fault.startswith("approval:"):
                        status, next_sale = restarted.pay(payment(1600), "next")
                        self.assertEqual(next_sale["state"], "approved")
                    if state == "unknown":
                        # Resolved now, the old rows may go; the service's own
                        # rows stay until then.
                        pruned = subprocess.run(prune, capture_output=True, text=True)
                        self.assertEqual(pruned.returncode, 0, pruned.stderr)
                        self.assertEqual(restarted.get(f"/v1/operations/{body['id']}")[0], 404)
            # Only the first dialogue and the next sale reached the terminal,
            # the first one's amount message only where it was let go.
            trace = terminal.trace()
            next_sale = 0 if fault.startswith("approval:") else 1
            first_amount = 1 if state == "unknown" else 0
            self.assertEqual(trace.count("ECR->POS  '1'"), 1 + next_sale, trace)
            self.assertEqual(trace.count("ECR->POS  '4'"), first_amount + next_sale, trace)

    def scenario(self, fault):
        path = os.path.join(tempfile.mkdtemp(prefix="ruvposd-scenario-"), "plan.txt")
        with open(path, "w") as plan:
            plan.write(f"fault {fault}\nnext\n")
        return path


class Abandon(unittest.TestCase):
    TABLE = [("silent after the amount message", "answer:silence", "amount_writing"),
             ("silent while the reply is awaited", "reply:silence", "amount_acknowledged"),
             ("silent before the amount message", "request:silence", "request_acknowledged")]

    def test_a_silent_terminal_is_abandoned_and_the_next_sale_pays(self):
        for name, fault, phase in self.TABLE:
            plan = Recovery.scenario(self, fault)
            with self.subTest(name), served("--scenario", plan) as (terminal, service):
                status, body = service.post("/v1/operations", payment(), key="silent")
                wait_for_phase(service, body["id"], phase)
                self.assertTrue(exclusive(terminal.port))
                status, abandoned = service.post(f"/v1/operations/{body['id']}/abandon")
                self.assertEqual(status, 200, abandoned)
                expected = "not_approved" if phase == "request_acknowledged" else "unknown"
                self.assertEqual(abandoned["state"], expected)
                self.assertEqual(abandoned["error"]["error"], "abandoned")
                self.assertEqual(service.get("/v1/terminal")[1]["state"], "idle")
                self.assertFalse(exclusive(terminal.port))
                status, again = service.post(f"/v1/operations/{body['id']}/abandon")
                self.assertEqual((status, again["error"]), (409, "not_running"))
                status, next_sale = service.pay(payment(1600), "after")
                self.assertEqual(next_sale["state"], "approved", next_sale)


class BadInput(unittest.TestCase):
    TABLE = [
        ("not JSON", "{amount: 1}", 400, "invalid_request"),
        ("deep nesting", '{"operation": ' + "[" * 100 + "]" * 100 + "}", 400, "invalid_request"),
        ("a huge number", '{"operation": "functionOne", "amount": 1' + "0" * 400 + "}", 400,
         "invalid_request"),
        ("a negative amount", '{"operation": "functionOne", "amount": -1500}', 400,
         "invalid_request"),
        ("an unknown operation", '{"operation": "refund", "amount": 1}', 400, "unknown_operation"),
        ("a missing field", '{"operation": "functionThree", "amount": 1}', 400, "invalid_request"),
        ("an extra field", '{"operation": "functionOne", "amount": 1, "tip": 1}', 400,
         "invalid_request"),
        ("a string amount", '{"operation": "functionOne", "amount": "15.00"}', 400,
         "invalid_request"),
        ("a body over the limit", '{"operation": "functionOne", "amount": 1, "x": "' +
         "x" * 20000 + '"}', 413, None),
    ]

    def test_a_clear_refusal_and_nothing_journalled_or_sent(self):
        with served() as (terminal, service):
            for name, body, status, code in self.TABLE:
                with self.subTest(name):
                    got, answer, headers = service.request("POST", "/v1/operations", body,
                                                           key="bad-" + name.replace(" ", "-"))
                    self.assertEqual(got, status, answer)
                    self.assertTrue(headers.get("Content-Type", "").startswith("application/json"))
                    if code:
                        self.assertEqual(answer["error"], code)
                        self.assertTrue(answer["message"])
            for path, status in (("/v1/operations?wait=61", 400), ("/v1/operations?wait=x", 400)):
                got, answer, _ = service.request("POST", path, payment(), key="w")
                self.assertEqual(got, status, answer)
            self.assertEqual(service.get("/v1/operations/999")[0], 404)
            self.assertEqual(service.get("/v1/operations/abc")[0], 404)
            self.assertEqual(service.get("/v1/nothing")[0], 404)
            status, _, headers = service.request("DELETE", "/v1/operations/1")
            self.assertIn(status, (405, 400))
            self.assertEqual(service.get("/v1/operations")[1]["operations"], [])
        self.assertEqual(dialogues(terminal), 0)
        self.assertNotIn("library", terminal.trace())

    def test_slow_headers_are_cut_off(self):
        with served() as (terminal, service):
            with socket.create_connection(("127.0.0.1", service.http_port), timeout=60) as s:
                s.sendall(b"POST /v1/operations HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                started = time.monotonic()
                answer = b""
                while True:
                    try:
                        s.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        break
                    time.sleep(1)
                    s.setblocking(False)
                    try:
                        chunk = s.recv(4096)
                        answer += chunk
                        if not chunk or answer:
                            break
                    except BlockingIOError:
                        pass
                    finally:
                        s.setblocking(True)
                    self.assertLess(time.monotonic() - started, 40)
                self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 408"), answer)
            self.assertEqual(service.get("/v1/operations")[1]["operations"], [])


class Security(unittest.TestCase):
    def test_every_request_needs_the_token_and_a_loopback_host(self):
        with served(service_args=("--allow-origin", "https://pos.example",
                                  "--allow-host", "pos.lan")) as (terminal, service):
            table = [
                ({}, False, 401, "unauthorized"),
                ({}, "0" * 64, 401, "unauthorized"),
                ({}, service.token[:-1], 401, "unauthorized"),
                ({"Host": "evil.example"}, True, 421, "misdirected_host"),
                ({"Host": f"evil.example:{service.http_port}"}, True, 421, "misdirected_host"),
                ({"Host": "pos.lan"}, True, 200, None),
                ({"Host": f"localhost:{service.http_port}"}, True, 200, None),
                ({"Origin": "https://evil.example"}, True, 403, "origin_not_allowed"),
                ({"Origin": "null"}, True, 403, "origin_not_allowed"),
                ({"Origin": "https://pos.example"}, True, 200, None),
            ]
            for headers, token, status, code in table:
                with self.subTest(headers=headers, token=bool(token)):
                    got, body, answer_headers = service.request(
                        "POST", "/v1/operations", payment(), key="sec", headers=headers,
                        token=token)
                    if status == 200:
                        self.assertIn(got, (200, 202), body)
                        continue
                    self.assertEqual(got, status, body)
                    self.assertEqual(body["error"], code)
                    self.assertNotIn("Set-Cookie", answer_headers)
            for origin, status in (("https://pos.example", 204), ("https://evil.example", 403)):
                got, _, headers = service.request(
                    "OPTIONS", "/v1/operations", token=False,
                    headers={"Origin": origin, "Access-Control-Request-Method": "POST",
                             "Access-Control-Request-Headers": "authorization,idempotency-key"})
                self.assertEqual(got, status)
                self.assertEqual(headers.get("Access-Control-Allow-Origin"),
                                 origin if status == 204 else None)
        # Only the one request with everything right reached the terminal.
        self.assertEqual(dialogues(terminal), 1)

    def test_files_only_for_the_service_and_one_instance(self):
        with served() as (terminal, service):
            directory = os.path.join(service.state_dir, "journal")
            self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
            for name in os.listdir(directory):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(directory, name)).st_mode),
                                 0o600, name)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(service.state_dir, "token")).st_mode),
                             0o640)
            self.assertRegex(service.token, "^[0-9a-f]{64}$")
            token = subprocess.run([RUVPOSD, "token", "--state-dir", service.state_dir],
                                   capture_output=True, text=True)
            self.assertEqual(token.stdout.strip(), service.token)
            if os.geteuid() == 0:
                # A member of the token's group reads it, nobody else does.
                shown = ["su", "nobody", "-s", "/bin/sh", "-c",
                         f"{RUVPOSD} token --state-dir {service.state_dir}"]
                refused = subprocess.run(shown, capture_output=True, text=True)
                self.assertNotEqual(refused.returncode, 0)
                self.assertNotIn(service.token, refused.stdout)
                group = subprocess.run(["id", "-g", "nobody"], capture_output=True,
                                       text=True).stdout.strip()
                for path in (service.state_dir, os.path.join(service.state_dir, "token")):
                    os.chown(path, -1, int(group))
                # The group enters the directory as the systemd unit's (0750).
                os.chmod(service.state_dir, 0o750)
                member = subprocess.run(shown, capture_output=True, text=True)
                self.assertEqual(member.stdout.strip(), service.token, member.stderr)
            # The same state directory, or the same address: refused, naming the first.
            second = subprocess.run(
                [RUVPOSD, "--port", terminal.port, "--state-dir", service.state_dir,
                 "--listen", "127.0.0.1:0"], capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 1)
            self.assertIn(f"pid {service.process.pid}", second.stderr)
            with tempfile.TemporaryDirectory() as other:
                second = subprocess.run(
                    [RUVPOSD, "--port", terminal.port, "--state-dir", other,
                     "--listen", f"127.0.0.1:{service.http_port}"],
                    capture_output=True, text=True, timeout=30)
                self.assertEqual(second.returncode, 1)
                self.assertIn(f"127.0.0.1:{service.http_port}", second.stderr)
                self.assertIn(str(service.process.pid), second.stderr)
            self.assertEqual(service.get("/v1/terminal")[0], 200)


class PageLink(unittest.TestCase):
    def test_the_opened_link_puts_the_token_on_no_command_line(self):
        with served() as (terminal, service), tempfile.TemporaryDirectory() as fake:
            # An opener that keeps what it was given and what it could read.
            opener = os.path.join(fake, "xdg-open")
            with open(opener, "w") as script:
                script.write('#!/bin/sh\nprintf "%s\\n" "$@" > "$LOG.args"\n'
                             'page="${1#file://}"\ncat "$page" > "$LOG.page"\n'
                             'stat -c %a "$page" > "$LOG.mode"\n')
            os.chmod(opener, 0o755)
            log = os.path.join(fake, "log")
            env = dict(os.environ, DISPLAY=":99", LOG=log,
                       PATH=fake + os.pathsep + os.environ["PATH"])
            shown = subprocess.run([RUVPOSD, "ui", "--state-dir", service.state_dir,
                                    "--listen", f"127.0.0.1:{service.http_port}"],
                                   capture_output=True, text=True, env=env, timeout=60)
            link = f"http://127.0.0.1:{service.http_port}/ui#token={service.token}"
            self.assertEqual(shown.stdout.strip(), link, shown.stderr)
            with open(log + ".args") as args, open(log + ".page") as page, \
                    open(log + ".mode") as mode:
                given = args.read().strip()
                self.assertNotIn(service.token, given)
                self.assertTrue(given.startswith("file:///"), given)
                self.assertIn(link, page.read())
                self.assertEqual(mode.read().strip(), "600")
            # The page that led there is gone with the command.
            self.assertFalse(os.path.exists(given[len("file://"):]))
            self.assertFalse(os.path.exists(os.path.dirname(given[len("file://"):])))


class Shutdown(unittest.TestCase):
    def test_sigterm_finishes_the_running_dialogue_and_refuses_new_ones(self):
        with tempfile.TemporaryDirectory() as state_dir, Terminal("--fault", "reply:delay:1500") as terminal:
            service = Service(terminal.port, state_dir=state_dir).start()
            status, body = service.post("/v1/operations", payment(), key="last")
            wait_for_phase(service, body["id"], "amount_acknowledged")
            service.process.terminate()
            deadline = time.monotonic() + 10
            refused = None
            while time.monotonic() < deadline:
                status, refused = service.post("/v1/operations", payment(1600), key="late")
                if status == 503:
                    break
                time.sleep(0.02)
            self.assertEqual(refused["error"], "shutting_down")
            self.assertEqual(service.stop(), 0)
            with Service(terminal.port, state_dir=state_dir) as restarted:
                status, row = restarted.get(f"/v1/operations/{body['id']}")
                self.assertEqual((row["state"], row["recovered"]), ("approved", False))
        self.assertEqual(dialogues(terminal), 1)


class SlowDisk(unittest.TestCase):
    # The disk made slow: every fdatasync of the service (its journal's
    # commits) held for DELAY by strace. A status request must not wait for
    # a commit; BOUND, far below DELAY, tells waiting from not waiting.
    DELAY = 1.5
    BOUND = 0.75

    def test_status_never_waits_for_a_commit(self):
        with served() as (terminal, service):
            tracer = subprocess.Popen(
                ["strace", "-f", "-qq", "-o", "/dev/null", "-p", str(service.process.pid),
                 "-e", "trace=fdatasync,fsync",
                 "-e", f"inject=fdatasync,fsync:delay_enter={int(self.DELAY * 1e6)}"],
                stderr=subprocess.PIPE)
            try:
                # strace has attached once a commit takes the delay.
                while True:
                    started = time.monotonic()
                    service.post("/v1/terminal/test")
                    status, body = service.pay(payment(), f"probe-{started}", wait=30)
                    if time.monotonic() - started >= self.DELAY:
                        break
                paying = threading.Thread(target=service.pay, args=(payment(1600), "slow"))
                paying.start()
                time.sleep(0.2)
                worst = 0.0
                while paying.is_alive():
                    started = time.monotonic()
                    status, body = service.get("/v1/terminal")
                    self.assertEqual(status, 200)
                    worst = max(worst, time.monotonic() - started)
                paying.join()
                self.assertLess(worst, self.BOUND)
            finally:
                tracer.terminate()
                tracer.wait(timeout=30)


class JournalFaults(unittest.TestCase):
    def test_a_corrupt_journal_stops_the_start_and_is_kept(self):
        with tempfile.TemporaryDirectory() as state_dir:
            os.makedirs(os.path.join(state_dir, "journal"), mode=0o700)
            path = os.path.join(state_dir, "journal", "journal.sqlite")
            with open(path, "wb") as f:
                f.write(b"SQLite format 3\0" + os.urandom(4080))
            os.chmod(path, 0o600)
            with open(path, "rb") as f:
                before = f.read()
            started = subprocess.run([RUVPOSD, "--port", "/dev/null", "--state-dir", state_dir,
                                      "--listen", "127.0.0.1:0"], capture_output=True, text=True,
                                     timeout=30)
            self.assertEqual(started.returncode, 1)
            self.assertIn(path, started.stderr)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before)

    def test_a_journal_locked_by_another_program_refuses_before_the_terminal(self):
        import sqlite3
        with served() as (terminal, service):
            holder = sqlite3.connect(os.path.join(service.state_dir, "journal", "journal.sqlite"),
                                     isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            status, refused = service.pay(payment(), "locked")
            self.assertEqual(status, 503, refused)
            self.assertEqual(refused["error"], "journal_unavailable")
            self.assertIn("journal", refused["message"])
            # Reading goes on meanwhile.
            self.assertEqual(service.get("/v1/terminal")[0], 200)
            holder.execute("ROLLBACK")
            holder.close()
            status, paid = service.pay(payment(), "locked")
            self.assertEqual(paid["state"], "approved")
        self.assertEqual(terminal.trace().count("ECR->POS  '1'"), 1)

    def test_a_full_disk_refuses_before_the_terminal_is_touched(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        with tempfile.TemporaryDirectory() as state_dir, Terminal() as terminal:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", state_dir], check=True)
            try:
                with Service(terminal.port, state_dir=state_dir) as service:
                    status, first = service.pay(payment(), "before-full")
                    self.assertEqual(first["state"], "approved")
                    with open(os.path.join(state_dir, "filler"), "wb") as filler:
                        try:
                            while True:
                                filler.write(b"\0" * 65536)
                                filler.flush()
                        except OSError:
                            pass
                    status, refused = service.pay(payment(1600), "full")
                    self.assertEqual(status, 503, refused)
                    self.assertEqual(refused["error"], "journal_unavailable")
                    self.assertEqual(refused["outcome"], "not_approved")
                    os.unlink(os.path.join(state_dir, "filler"))
                    status, paid = service.pay(payment(1600), "full")
                    self.assertEqual(paid["state"], "approved", paid)
            finally:
                subprocess.run(["umount", "-l", state_dir], check=False)
        self.assertEqual(dialogues(terminal), 2)


if __name__ == "__main__":
    group = sys.argv.pop(1)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
