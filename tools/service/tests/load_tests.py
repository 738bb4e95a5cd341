#!/usr/bin/env python3
"""ruvposd under load: 200 clients reading the terminal's state and the
journal in loops, and 50 event streams open, while dialogues run at the
line's own rate.

    load_tests.py Load

One asyncio loop drives every client, each on a kept-alive connection of
its own, so that no client waits for an interpreter lock held by 249 others
and a slow answer is the service's.
"""

import asyncio
import json
import sys
import time
import unittest

from harness import served
from service_tests import PHASES

CLIENTS = 200
STREAMS = 50
DIALOGUES = 3
# A bound of correctness, not of speed: a status request normally takes a
# millisecond or two (tens on a loaded machine); one that waited behind a
# dialogue would take as long as what is left of it. The terminal's reply
# comes REPLY_DELAY_MS after the card-holder's turn, so that a dialogue
# lasts well over the bound.
NEVER_BLOCKED_S = 2.0
REPLY_DELAY_MS = 2500
# Between one client's requests: 200 clients in one loop that never rests
# would measure the loop's own queue.
PAUSE_S = 0.02


class Connection:
    def __init__(self, service):
        self.service = service
        self.reader = self.writer = None

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1",
                                                                 self.service.http_port)

    def close(self):
        if self.writer:
            self.writer.close()

    def send(self, method, path, body=None, headers=()):
        head = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{self.service.http_port}",
                f"Authorization: Bearer {self.service.token}", *headers]
        data = b""
        if body is not None:
            data = json.dumps(body).encode()
            head += ["Content-Type: application/json", f"Content-Length: {len(data)}"]
        self.writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + data)

    async def head(self):
        status = int((await self.reader.readline()).split()[1])
        headers = {}
        while True:
            line = (await self.reader.readline()).decode().rstrip("\r\n")
            if not line:
                return status, headers
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()

    async def request(self, method, path, body=None, headers=()):
        if self.writer is None:
            await self.open()
        self.send(method, path, body, headers)
        status, answer_headers = await self.head()
        data = await self.reader.readexactly(int(answer_headers.get("content-length", "0")))
        if answer_headers.get("connection", "").lower() == "close":
            self.close()
            self.writer = None
        return status, json.loads(data) if data else None


class Load(unittest.TestCase):
    def test_status_journal_and_streams_are_never_held_by_a_dialogue(self):
        with served("--line-rate", "--fault", f"reply:delay:{REPLY_DELAY_MS}") as \
                (terminal, service):
            asyncio.run(self.run_load(service))
        self.assertEqual(terminal.errors.count(", complete"), DIALOGUES, terminal.errors)

    async def run_load(self, service):
        self.done = False
        self.answers = []  # (client, path, status, seconds, body)
        self.busy_seen = set()  # operations a status request saw running
        streams = [[] for _ in range(STREAMS)]
        stream_tasks = [asyncio.create_task(self.stream(service, seen)) for seen in streams]
        clients = [asyncio.create_task(self.client(service, number))
                   for number in range(CLIENTS)]
        ids = []
        connection = Connection(service)
        for number in range(DIALOGUES):
            status, body = await connection.request(
                "POST", "/v1/operations?wait=30", {"operation": "functionOne", "amount": 2000 + number},
                headers=[f"Idempotency-Key: load-{number}"])
            self.assertEqual((status, body["state"]), (200, "approved"), body)
            ids.append(body["id"])
        connection.close()
        self.done = True
        await asyncio.gather(*clients)
        await asyncio.wait_for(asyncio.gather(*stream_tasks), timeout=60)

        failed = [a for a in self.answers if a[2] != 200]
        self.assertEqual(failed, [])
        self.assertEqual({a[0] for a in self.answers}, set(range(CLIENTS)))
        slowest = max(self.answers, key=lambda a: a[3])
        print(f"{len(self.answers)} status and journal requests, the slowest "
              f"{slowest[3] * 1000:.1f} ms", file=sys.stderr)
        self.assertLess(slowest[3], NEVER_BLOCKED_S, slowest[:4])
        # The clients read on while each dialogue ran.
        self.assertEqual(self.busy_seen, set(ids))
        expected = [(phase, operation) for operation in ids for phase in PHASES]
        for number, seen in enumerate(streams):
            with self.subTest(stream=number):
                self.assertEqual([(kind, data["operation"]["id"]) for _, kind, data in seen],
                                 expected)
                seqs = [seq for seq, _, _ in seen]
                self.assertEqual(seqs, sorted(set(seqs)))

    async def client(self, service, number):
        connection = Connection(service)
        paths = ["/v1/terminal", "/v1/operations"]
        turn = number % 2
        await connection.open()
        try:
            while not self.done:
                path = paths[turn]
                turn ^= 1
                started = time.monotonic()
                status, body = await connection.request("GET", path)
                self.answers.append((number, path, status, time.monotonic() - started, body))
                if path == "/v1/terminal" and status == 200 and body["running"]:
                    self.busy_seen.add(body["running"]["id"])
                await asyncio.sleep(PAUSE_S)
        finally:
            connection.close()

    async def stream(self, service, seen):
        """Reads one event stream from the journal's start until the last
        dialogue's end."""
        connection = Connection(service)
        await connection.open()
        # From the first event: whatever happened before this stream was
        # taken in is replayed, so every stream sees the same events.
        connection.send("GET", "/v1/events", headers=["Last-Event-ID: 0"])
        status, _ = await connection.head()
        self.assertEqual(status, 200)
        fields = {}
        try:
            while True:
                line = (await connection.reader.readline()).decode().rstrip("\n")
                if line == "" and "data" in fields:
                    seen.append((int(fields["id"]), fields["event"], json.loads(fields["data"])))
                    fields = {}
                    if len(seen) == DIALOGUES * len(PHASES):
                        return
                elif line and not line.startswith(":"):
                    name, _, value = line.partition(": ")
                    fields[name] = value
        finally:
            connection.close()


if __name__ == "__main__":
    group = sys.argv.pop(1)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
