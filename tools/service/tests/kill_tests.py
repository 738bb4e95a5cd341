#!/usr/bin/env python3
"""ruvposd killed at random moments of random dialogues, and the register
retrying each sale by its key after the lost answer.

    kill_tests.py RandomKills

RUVPOSD_KILLS sets how many kills (default 60; each takes about a second),
RUVPOSD_KILL_SEED the random seed (printed, so that a failing run can be
run again the same way).

Each sale has an amount of its own (or, for the operations without one, a
loyalty premium of its own), so the simulator's trace of the line says which
sale each dialogue belongs to. The journal is then read against the trace:
no sale's dialogue reached the terminal twice, every approval the terminal
sent is in the journal as approved or unknown, and every row says what the
terminal saw.
"""

import http.client
import os
import random
import re
import sys
import tempfile
import threading
import time
import unittest

from harness import Service, Terminal
from service_tests import exclusive

# The operations, each with its numbers for the sale's own value `v`; the
# value is the amount where there is one, else the loyalty premium.
OPERATIONS = {
    "functionOne": lambda v: {"amount": v},
    "functionTwo": lambda v: {"amount": v},
    "functionThree": lambda v: {"amount": v, "cashback": 100},
    "functionFour": lambda v: {"amount": v},
    "functionFive": lambda v: {"amount": v},
    "functionSix": lambda v: {"amount": v, "cashback": 200},
    "functionSeven": lambda v: {"amount": v, "loyaltyPremium": 30, "loyaltyScheme": 123456},
    "functionEight": lambda v: {"amount": v, "cashback": 300, "loyaltyPremium": 40,
                                "loyaltyScheme": 7},
    "functionNine": lambda v: {"loyaltyPremium": v, "loyaltyScheme": 8},
    "functionA": lambda v: {"loyaltyPremium": v, "loyaltyScheme": 9},
    "functionB": lambda v: {"amount": v, "loyaltyScheme": 10},
}

# The library's frames: the request for approval and the amount messages
# (the closing request 'I' is not among the operations here). The
# terminal's answers to an amount message: an approval's reply, or its abort
# (a decline).
LIBRARY_FRAMES = set("1468ACEG")
REPLIES = set("5789BDFH")
ABORT = "2"
FRAME = re.compile(r"^\s*[\d.]+ ms\s+(ECR->POS|POS->ECR)\s+(?:'(.)'|ACK|NAK)")
FIELD = re.compile(r"^\s{20,}(\w+)\s+(\S+)\s*$")

FIRST_VALUE = 1000


# The longest delay of a frame in the scenario, in seconds.
LONGEST_DELAY = 0.3


def scenario(rng, blocks=37):
    """Dialogue plans played round and round: random delays at one or two
    points of the dialogue, and now and then a declined card."""
    lines = []
    for _ in range(blocks):
        for point in rng.sample(["approval", "request", "answer", "reply"], rng.randint(1, 2)):
            if point == "reply" and rng.random() < 0.15:
                lines.append("fault reply:abort:17")
            else:
                lines.append(f"fault {point}:delay:{rng.randint(20, int(LONGEST_DELAY * 1000))}")
        lines.append("next")
    lines.append("cycle")
    return "\n".join(lines) + "\n"


class Dialogue:
    """One dialogue: the library's frames with the amount message's fields
    from the trace, and the terminal's side from the simulator's summary. A
    terminal's frame that was delayed past the library's close can show in
    the trace after the next request for approval; the summary keeps it with
    the dialogue it answered."""

    def __init__(self):
        self.library_frames = []
        self.amount_fields = None
        self.frames = []  # from the summary, both sides
        self.complete = False  # the reply went out and was acknowledged

    @property
    def value(self):
        """The amount message's amount, else its loyalty premium."""
        if self.amount_fields is None:
            return None
        return int(self.amount_fields.get("AMount", self.amount_fields.get("LoyaltyPremium")))

    @property
    def reply(self):
        """The terminal's answer to the amount message, if any went out."""
        if self.amount_fields is None:
            return None
        after = self.frames[self.frames.index(self.library_frames[-1]) + 1:]
        return next((t for t in after if t in REPLIES or t == ABORT), None)


def dialogues_of(trace, errors):
    found = []
    fields = None  # where the lines of fields under a frame go
    for line in trace.splitlines():
        frame = FRAME.match(line)
        if frame:
            fields = None
            if frame.group(1) == "ECR->POS" and frame.group(2):
                kind = frame.group(2)
                if kind == "1":
                    found.append(Dialogue())
                if not found:
                    raise AssertionError(f"a frame before any dialogue: {line}")
                found[-1].library_frames.append(kind)
                if kind != "1":
                    found[-1].amount_fields = fields = {}
            continue
        field = FIELD.match(line)
        if field and fields is not None:
            fields[field.group(1)] = field.group(2)
    summaries = []
    for line in errors.splitlines():
        match = re.match(r"dialogue: (.*?)(, complete)?$", line)
        if match and match.group(1) != "(no frame)":
            summaries.append((match.group(1).split(" "), bool(match.group(2))))
    if [d.library_frames for d in found] != \
            [[t for t in types if t in LIBRARY_FRAMES] for types, _ in summaries]:
        raise AssertionError(f"the trace and the summaries differ:\n{trace}\n{errors}")
    for dialogue, (types, complete) in zip(found, summaries):
        dialogue.frames, dialogue.complete = types, complete
    return found


def journal_rows(service):
    rows = []
    since = 0
    while True:
        status, page = service.get(f"/v1/operations?since={since}&limit=1000")
        if status != 200:
            raise AssertionError(f"the journal's list answered {status}: {page}")
        rows += page["operations"]
        if not page["operations"]:
            return rows
        since = page["next"]


class RandomKills(unittest.TestCase):
    def test_random_kills_lose_no_approval_and_pay_no_sale_twice(self):
        kills = int(os.environ.get("RUVPOSD_KILLS", "60"))
        seed = int(os.environ.get("RUVPOSD_KILL_SEED", random.randrange(1 << 32)))
        print(f"{kills} kills, RUVPOSD_KILL_SEED={seed}", file=sys.stderr, flush=True)
        rng = random.Random(seed)
        sales = []  # (key, request), the value of sale i is FIRST_VALUE + i
        with tempfile.TemporaryDirectory() as work:
            plan = os.path.join(work, "plan.txt")
            with open(plan, "w") as f:
                f.write(scenario(rng))
            state_dir = os.path.join(work, "state")
            with Terminal("--scenario", plan) as terminal:
                service = Service(terminal.port, state_dir=state_dir).start()
                try:
                    for i in range(kills):
                        function = rng.choice(list(OPERATIONS))
                        request = {"operation": function, **OPERATIONS[function](FIRST_VALUE + i)}
                        key = f"sale-{i}"
                        sales.append((key, request))
                        service = self.kill_during(service, terminal, request, key,
                                                   rng.uniform(0, 0.7))
                        self.retry_until_ended(service, request, key)
                    rows = journal_rows(service)
                finally:
                    stopped = service.stop()
                self.assertEqual(stopped, 0, "".join(service.log))
        self.check(sales, rows, dialogues_of(terminal.trace(), terminal.errors))

    def kill_during(self, service, terminal, request, key, after):
        """POSTs the sale and kills the service `after` seconds later, its
        answer lost or not; returns the restarted service."""
        sent = threading.Thread(target=self.post_ignoring_loss, args=(service, request, key))
        sent.start()
        time.sleep(after)
        service.kill()
        sent.join(timeout=60)
        self.assertFalse(sent.is_alive())
        # The worker goes by itself once the service is gone, and with it
        # the port's exclusive mark: the next start can open the port.
        deadline = time.monotonic() + 10
        while exclusive(terminal.port):
            self.assertLess(time.monotonic(), deadline,
                            "the worker kept the port after the service was killed")
            time.sleep(0.01)
        # A terminal runs one dialogue at a time; the simulated one goes on
        # sending the killed dialogue's delayed frames (at most two delays of
        # the scenario's longest) and would answer the next dialogue beside
        # them. The register's restart waits them out, as a real terminal
        # would have ended its dialogue before taking the next.
        time.sleep(2 * LONGEST_DELAY + 0.4)
        return Service(terminal.port, state_dir=service.state_dir).start()

    @staticmethod
    def post_ignoring_loss(service, request, key):
        try:
            service.pay(request, key, wait=30)
        except (OSError, http.client.HTTPException):
            pass  # the service died before its answer: the register retries

    def retry_until_ended(self, service, request, key):
        for _ in range(10):
            status, body = service.pay(request, key, wait=30)
            self.assertIn(status, (200, 202), body)
            self.assertEqual(body["idempotency_key"], key)
            if body["state"] != "running":
                return
        self.fail(f"{key} never ended: {body}")

    def check(self, sales, rows, dialogues):
        by_key = {row["idempotency_key"]: row for row in rows}
        self.assertEqual(len(by_key), len(rows), "one row for each key")
        self.assertEqual(set(by_key), {key for key, _ in sales},
                         "every sale retried to its end has its row")
        sale_of = {}  # sale index -> its dialogue with the amount message
        for number, dialogue in enumerate(dialogues):
            if dialogue.value is None:
                continue
            index = dialogue.value - FIRST_VALUE
            self.assertTrue(0 <= index < len(sales), f"dialogue {number}: {dialogue.value}")
            self.assertNotIn(index, sale_of, f"{sales[index][0]}'s amount went out twice")
            sale_of[index] = dialogue
        self.check_no_second_dialogue(sales, dialogues, by_key, sale_of)
        states = {}
        for row in rows:
            name = row["state"] + (" (recovered)" if row["recovered"] else "")
            states[name] = states.get(name, 0) + 1
        print(f"{len(dialogues)} dialogues on the line, {len(sale_of)} with their amount, "
              f"{sum(d.reply in REPLIES for d in dialogues)} approved by the terminal; "
              f"the journal: {dict(sorted(states.items()))}", file=sys.stderr)

        for index, (key, request) in enumerate(sales):
            row = by_key[key]
            dialogue = sale_of.get(index)
            with self.subTest(key=key, row=row):
                self.assertEqual(row["request"], request)
                self.assertNotEqual(row["state"], "running")
                self.assertIsNone(row["resolution"])
                if dialogue is not None and dialogue.reply in REPLIES:
                    # The terminal approved: the journal holds it, or does
                    # not know, but never says not approved.
                    self.assertIn(row["state"], ("approved", "unknown"))
                if row["state"] == "approved":
                    self.assertIsNotNone(dialogue, "approved without an amount on the line")
                    self.assertIn(dialogue.reply, REPLIES)
                    self.assertTrue(dialogue.complete)
                    # The reply it keeps is this sale's: it echoes its value.
                    echoed = "AMount" if "amount" in request else "LoyaltyPremium"
                    self.assertEqual(int(row["reply"][echoed]), dialogue.value)
                if row["state"] == "unknown":
                    # Only once the amount message may have gone out: a stop
                    # after its leave was committed, or a dialogue that went
                    # wrong after it (a frame a killed dialogue left on the
                    # line can be read as the answer to the next one's).
                    self.assertTrue(row["amount_written"])
                if not row["amount_written"]:
                    self.assertIsNone(dialogue, "the amount went out, not journalled")

    def check_no_second_dialogue(self, sales, dialogues, by_key, sale_of):
        """The dialogues that ended before their amount message lie, in the
        trace, between the dialogues of the sales before and after them; no
        sale has two. Between two sales with their amount on the line, there
        are at most as many such dialogues as sales without one, and at least
        as many as those sales whose dialogue ran to its end."""
        fixed = sorted(sale_of)
        positions = {id(sale_of[index]): index for index in fixed}
        gap_counts = [0] * (len(fixed) + 1)
        gap = 0
        for dialogue in dialogues:
            if id(dialogue) in positions:
                self.assertEqual(positions[id(dialogue)], fixed[gap] if gap < len(fixed) else None,
                                 "the sales' dialogues are in the order of the sales")
                gap += 1
            else:
                gap_counts[gap] += 1
        bounds = [-1] + fixed + [len(sales)]
        for gap, count in enumerate(gap_counts):
            inside = [i for i in range(bounds[gap] + 1, bounds[gap + 1])]
            ran = [i for i in inside if not by_key[sales[i][0]]["recovered"]]
            self.assertLessEqual(count, len(inside),
                                 f"a sale reached the terminal twice between sales "
                                 f"{bounds[gap]} and {bounds[gap + 1]}")
            self.assertGreaterEqual(count, len(ran),
                                    f"sales {ran} ended without a dialogue on the line")


if __name__ == "__main__":
    group = sys.argv.pop(1)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
