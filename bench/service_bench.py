#!/usr/bin/python3
"""The service's benchmarks: ruvposd against the simulated terminal, each
read against the library called directly in the same run, and the service's
section of bench/results.md written from them.

    bench/service_bench.py [--build-dir DIR] [--operations N] [--smoke]

It builds ruvposd, ruvpos-sim, the line-settings shim and the library in
Release (default build dir: build-bench in the repository root) and runs:

- a dialogue at line rate: from the POST to the end event, against the
  library's own call at line rate, in turn on the same simulated terminal;
- processor time per dialogue against the unpaced terminal: the service's
  process and its workers (journal commits included) against the library's
  call in a process of its own;
- status requests per second and their p99 while dialogues run, and while
  none does;
- the service's resident memory over N operations (10,000) and the journal's
  bytes per operation.

--smoke runs each part a few times and prints the section instead of
writing it: a check that the benchmark itself works. The library's direct calls run in a child process
started with the shim preloaded (`service_bench.py direct PORT`).
"""
import argparse
import asyncio
import ctypes
import datetime
import json
import multiprocessing
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
RESULTS = HERE / "results.md"
SECTION = "## Service (ruvposd)"

# The goals the numbers are read against.
LINE_RATE_GOAL_MS = 5.0  # the service's dialogue within this of the library's own
MEMORY_GOAL_KIB = 256  # RSS of the last thousand operations against the first thousand

LINE_RATE_ROUNDS = 10
CPU_DIALOGUES = 1000
STATUS_SECONDS = 6
STATUS_PROCESSES = 4
STATUS_CONNECTIONS = 8  # per process
MEMORY_OPERATIONS = 10_000
SAMPLE_EVERY = 10

TICK_S = 1 / os.sysconf("SC_CLK_TCK")
# Where the state directory goes: the disk, and memory.
DISK = tempfile.gettempdir()
MEMORY = "/dev/shm"


def say(text):
    print(f"\n=== {text}", flush=True)


# --- the library called directly, in a child process with the shim ---

RESULT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, *([ctypes.c_char_p] * 6))
ERROR = ctypes.CFUNCTYPE(None, ctypes.c_char_p)


def direct(library, port):
    """Reads "N" lines on stdin, runs N functionOne calls and answers with
    their wall and processor times, one JSON line each."""
    lib = ctypes.CDLL(library)
    failures = []
    on_error = ERROR(lambda text: failures.append(text))
    on_result = RESULT(lambda *texts: None)
    lib.initlibrary(0, port.encode(), 1, 1, on_error)
    amount = 1500
    for line in sys.stdin:
        walls = []
        cpu_before = resource.getrusage(resource.RUSAGE_SELF)
        for _ in range(int(line)):
            amount += 1
            started = time.perf_counter()
            if lib.functionOne(None, amount, on_result, on_error) != 1:
                raise SystemExit(f"functionOne failed: {failures}")
            walls.append(time.perf_counter() - started)
        cpu_after = resource.getrusage(resource.RUSAGE_SELF)
        cpu = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime -
                                                            cpu_before.ru_stime)
        print(json.dumps({"walls": walls, "cpu_s": cpu}), flush=True)


class Direct:
    def __init__(self, paths, port):
        env = dict(os.environ, LD_PRELOAD=paths["shim"])
        self.process = subprocess.Popen(
            [sys.executable, __file__, "direct", str(paths["library"]), port],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def run(self, count):
        self.process.stdin.write(f"{count}\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


# --- the service ---

def process_cpu_s(pid):
    """Processor time of a process itself, and that of its children: the
    reaped ones and the live ones (the dialogue's worker and the one started
    ahead)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    own = (int(fields[11]) + int(fields[12])) * TICK_S  # utime stime
    children = (int(fields[13]) + int(fields[14])) * TICK_S  # cutime cstime
    for task in Path(f"/proc/{pid}/task").iterdir():
        for child in (task / "children").read_text().split():
            try:
                children += sum(process_cpu_s(int(child)))
            except FileNotFoundError:
                pass  # ended meanwhile: its time is its parent's once reaped
    return own, children


def fsync_ms(directory, count=50):
    """The median time of a small write and its fsync in `directory`: what
    each synchronous commit of the journal waits for at least."""
    times = []
    with tempfile.NamedTemporaryFile(dir=directory) as probe:
        for _ in range(count):
            started = time.perf_counter()
            probe.write(b"x" * 512)
            probe.flush()
            os.fsync(probe.fileno())
            times.append(time.perf_counter() - started)
    return statistics.median(times) * 1e3


def rss_kib(pid):
    match = re.search(r"^VmRSS:\s+(\d+) kB", Path(f"/proc/{pid}/status").read_text(), re.M)
    return int(match.group(1))


def line_rate(paths, harness, rounds, place):
    """Each round: one dialogue of the library's own, then one through the
    service, on the same terminal; the service's state directory in
    `place`."""
    say(f"a dialogue at line rate, {rounds} rounds of the library's call and the service's, "
        f"the journal in {place}")
    own, served_times = [], []
    with harness.Terminal("--line-rate") as terminal, \
            tempfile.TemporaryDirectory(prefix="ruvposd-bench-", dir=place) as state_dir:
        library = Direct(paths, terminal.port)
        with harness.Service(terminal.port, state_dir=state_dir) as service:
            stream = service.events()
            for number in range(rounds):
                own += library.run(1)["walls"]
                started = time.perf_counter()
                status, body = service.post("/v1/operations",
                                            {"operation": "functionOne", "amount": 3000 + number},
                                            key=f"line-{number}")
                if status != 202:
                    raise SystemExit(f"the service answered {status}: {body}")
                seen = stream.until(lambda e: e[1] == "ended" and
                                    e[2]["operation"]["id"] == body["id"], limit=1000)
                served_times.append(time.perf_counter() - started)
                if seen[-1][2]["operation"]["state"] != "approved":
                    raise SystemExit(f"not approved: {seen[-1]}")
                print(f"  library {own[-1]:.4f} s, service {served_times[-1]:.4f} s", flush=True)
            stream.close()
        library.close()
        synced = fsync_ms(state_dir)
    return {"library_s": own, "service_s": served_times, "fsync_ms": synced, "place": place}


def cpu_per_dialogue(paths, harness, dialogues):
    say(f"processor time per dialogue, unpaced terminal, {dialogues} dialogues each")
    with harness.Terminal() as terminal:
        library = Direct(paths, terminal.port)
        library.run(10)  # warm
        own = library.run(dialogues)
        library.close()
        with harness.Service(terminal.port) as service:
            for number in range(10):
                service.pay({"operation": "functionOne", "amount": 4000 + number}, f"warm-{number}")
            before = process_cpu_s(service.process.pid)
            started = time.perf_counter()
            for number in range(dialogues):
                status, body = service.pay({"operation": "functionOne", "amount": 5000 + number},
                                           f"cpu-{number}")
                if body["state"] != "approved":
                    raise SystemExit(f"not approved: {body}")
            wall = time.perf_counter() - started
            after = process_cpu_s(service.process.pid)
    result = {"library_cpu_us": own["cpu_s"] / dialogues * 1e6,
              "library_wall_us": statistics.mean(own["walls"]) * 1e6,
              "service_own_cpu_us": (after[0] - before[0]) / dialogues * 1e6,
              "workers_cpu_us": (after[1] - before[1]) / dialogues * 1e6,
              "service_cpu_us": (sum(after) - sum(before)) / dialogues * 1e6,
              "service_wall_us": wall / dialogues * 1e6}
    print("  " + json.dumps(result), flush=True)
    return result


def status_client(port, token, seconds, connections, queue):
    """One process of status readers: kept-alive connections in one loop."""
    async def reader(latencies, deadline):
        r, w = await asyncio.open_connection("127.0.0.1", port)
        request = (f"GET /v1/terminal HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   f"Authorization: Bearer {token}\r\n\r\n").encode()
        while time.monotonic() < deadline:
            started = time.perf_counter()
            w.write(request)
            length = 0
            while True:
                line = await r.readline()
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
                if line in (b"\r\n", b""):
                    break
            await r.readexactly(length)
            latencies.append(time.perf_counter() - started)
        w.close()

    async def main():
        latencies = []
        deadline = time.monotonic() + seconds
        await asyncio.gather(*(reader(latencies, deadline) for _ in range(connections)))
        return latencies

    queue.put(asyncio.run(main()))


def status_load(service, seconds):
    queue = multiprocessing.Queue()
    clients = [multiprocessing.Process(target=status_client,
                                       args=(service.http_port, service.token, seconds,
                                             STATUS_CONNECTIONS, queue))
               for _ in range(STATUS_PROCESSES)]
    for client in clients:
        client.start()
    latencies = []
    for _ in clients:
        latencies += queue.get()
    for client in clients:
        client.join()
    latencies.sort()
    return {"per_s": len(latencies) / seconds,
            "p50_ms": latencies[len(latencies) // 2] * 1e3,
            "p99_ms": latencies[int(len(latencies) * 0.99)] * 1e3,
            "max_ms": latencies[-1] * 1e3}


def status_rates(harness, seconds):
    say(f"status requests, {STATUS_PROCESSES} processes x {STATUS_CONNECTIONS} connections, "
        f"{seconds} s idle and {seconds} s while dialogues run at line rate")
    with harness.Terminal("--line-rate") as terminal, harness.Service(terminal.port) as service:
        idle = status_load(service, seconds)
        done = threading.Event()

        def dialogues():
            number = 0
            while not done.is_set():
                service.pay({"operation": "functionOne", "amount": 6000 + number}, f"st-{number}")
                number += 1

        runner = threading.Thread(target=dialogues)
        runner.start()
        time.sleep(0.2)  # the first dialogue has begun
        busy = status_load(service, seconds)
        done.set()
        runner.join()
    print("  idle " + json.dumps(idle) + "\n  busy " + json.dumps(busy), flush=True)
    return {"idle": idle, "busy": busy}


def memory_and_journal(harness, operations):
    say(f"resident memory over {operations} operations, and the journal's size")
    samples = []
    with harness.Terminal() as terminal, \
            tempfile.TemporaryDirectory(prefix="ruvposd-bench-") as state_dir:
        service = harness.Service(terminal.port, state_dir=state_dir).start()
        try:
            started = time.perf_counter()
            failed = []
            for number in range(operations):
                status, body = service.pay({"operation": "functionOne", "amount": 10_000 + number},
                                           f"mem-{number}")
                if body["state"] != "approved":
                    failed.append(f"operation {number + 1}: {body['state']}, "
                                  f"{body['error']['error']} ({body['error']['message']})")
                    print("  " + failed[-1], flush=True)
                    if len(failed) > 20:
                        raise SystemExit("the terminal stopped approving")
                if number % SAMPLE_EVERY == SAMPLE_EVERY - 1:
                    samples.append(rss_kib(service.process.pid))
            wall = time.perf_counter() - started
        finally:
            service.stop()
        journal = Path(state_dir) / "journal"
        files = {p.name: p.stat().st_size for p in journal.iterdir()}
    problems = [line.strip() for line in terminal.errors.splitlines() if "problem:" in line]
    thousand = 1000 // SAMPLE_EVERY
    result = {"first_kib": statistics.median(samples[:thousand]),
              "last_kib": statistics.median(samples[-thousand:]),
              "by_thousand_kib": [statistics.median(samples[i:i + thousand])
                                  for i in range(0, len(samples), thousand)],
              "max_kib": max(samples), "journal_files": files,
              "journal_bytes_per_operation": sum(files.values()) / operations,
              "ms_per_operation": wall / operations * 1e3,
              "failed": failed, "terminal_problems": problems}
    print("  " + json.dumps(result), flush=True)
    return result


# --- the results ---

def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def line_rows(line):
    own = statistics.median(line["library_s"]) * 1e3
    served = statistics.median(line["service_s"]) * 1e3
    differences = [(s - o) * 1e3 for s, o in zip(line["service_s"], line["library_s"])]
    return own, served, [
        (line["place"], "library's call", f"{own:.1f}", f"{min(line['library_s']) * 1e3:.1f}",
         f"{max(line['library_s']) * 1e3:.1f}", f"{line['fsync_ms']:.2f}"),
        (line["place"], "through the service", f"{served:.1f}",
         f"{min(line['service_s']) * 1e3:.1f}", f"{max(line['service_s']) * 1e3:.1f}", ""),
        (line["place"], "difference, round by round", f"{statistics.median(differences):+.2f}",
         f"{min(differences):+.2f}", f"{max(differences):+.2f}", "")]


def section(commit, lines, cpu, status, memory):
    measured = [line_rows(line) for line in lines]
    growth = memory["last_kib"] - memory["first_kib"]
    settled = memory["by_thousand_kib"][-1] - memory["by_thousand_kib"][min(
        2, len(memory["by_thousand_kib"]) - 1)]
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    out = [SECTION, "",
           f"Written by `bench/service_bench.py` from a real run (commit {commit}, "
           f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, load average "
           f"{load} at its end). ruvposd against `ruvpos-sim --pty` with the line-settings "
           "shim, its state directory on the machine's disk unless said (every commit "
           "synchronous: WAL, synchronous=FULL); the library's own calls from a process of "
           "their own (Python's ctypes, the same shim) on the same simulated terminal.", "",
           "### Dialogue at line rate", "",
           f"functionOne with the terminal's bytes paced as a 1200 baud line (`--line-rate`), "
           f"{len(lines[0]['service_s'])} rounds, each the library's call and then one "
           "through the service: from sending the POST to reading the operation's end event "
           "on an open event stream, against the library's call from its start to its "
           "return. Three of the journal's commits lie on the dialogue's path, each with its "
           "fsync: the row before the worker is given the call, the amount's leave before the "
           "amount message, and the end before its event. So the run is made twice, the "
           "state directory on the disk and in memory (tmpfs); the last column is the median "
           "time of a 512-byte write and its fsync there.", "",
           table(["journal in", "", "median ms", "min ms", "max ms", "fsync ms"],
                 [row for _, _, rows in measured for row in rows]), "",
                      "### Processor time per dialogue, unpaced terminal", "",
           f"{CPU_DIALOGUES} functionOne dialogues each. The service's: its own process "
           "(HTTP, JSON, the journal's seven commits a dialogue) and the workers it started "
           "(a process a dialogue, started ahead of it, which runs the library's call), "
           "from /proc in clock ticks of 10 ms over the whole run; the client's is not "
           "counted. The library's: getrusage of its process over its calls, Python's loop "
           "around them included. Wall time per dialogue as the client sees it.", "",
           table(["", "CPU us per dialogue", "wall us per dialogue"],
                 [("library's call", f"{cpu['library_cpu_us']:.0f}",
                   f"{cpu['library_wall_us']:.0f}"),
                  ("through the service: the service's process",
                   f"{cpu['service_own_cpu_us']:.0f}", ""),
                  ("through the service: its workers", f"{cpu['workers_cpu_us']:.0f}", ""),
                  ("through the service, in all", f"{cpu['service_cpu_us']:.0f}",
                   f"{cpu['service_wall_us']:.0f}"),
                  ("the service adds", f"{cpu['service_cpu_us'] - cpu['library_cpu_us']:+.0f}",
                   f"{cpu['service_wall_us'] - cpu['library_wall_us']:+.0f}")]), "",
           "### Status requests", "",
           f"GET /v1/terminal from {STATUS_PROCESSES} processes x {STATUS_CONNECTIONS} "
           f"kept-alive connections, each asking again at once, {STATUS_SECONDS} s with the "
           "terminal idle, then as long while functionOne dialogues run back to back at line "
           "rate. The clients share the machine with the service.", "",
           table(["terminal", "requests/s", "p50 ms", "p99 ms", "max ms"],
                 [(name, f"{s['per_s']:.0f}", f"{s['p50_ms']:.2f}", f"{s['p99_ms']:.2f}",
                   f"{s['max_ms']:.1f}")
                  for name, s in (("idle", status["idle"]), ("in dialogues", status["busy"]))]),
           "",
           "### Memory and the journal", "",
           f"{MEMORY_OPERATIONS} functionOne operations in a row against the unpaced terminal "
           f"({memory['ms_per_operation']:.1f} ms each, POST with ?wait); the service's VmRSS "
           f"every {SAMPLE_EVERY} operations. The journal's files after the service's stop.",
           "", f"Operations not approved: {len(memory['failed'])}" +
           "".join(f"; {text}" for text in memory["failed"][:5]) +
           (". The simulator's summary said: " + "; ".join(memory["terminal_problems"][:5])
            if memory["terminal_problems"] else "") + ".", "",
           table(["operations", "RSS KiB (median of the samples)"],
                 [(f"{i * 1000 + 1}-{(i + 1) * 1000}", f"{kib:.0f}")
                  for i, kib in enumerate(memory["by_thousand_kib"])] +
                 [("highest sample", f"{memory['max_kib']:.0f}")]), "",
           table(["journal", "bytes"],
                 [(name, size) for name, size in sorted(memory["journal_files"].items())] +
                 [("per operation", f"{memory['journal_bytes_per_operation']:.0f}")]), "",
           "### Against the goals", "",
           table(["goal", "measured", "met"], [
               *((f"a dialogue through the service within {LINE_RATE_GOAL_MS:.0f} ms of the "
                  f"library's own at line rate, the journal in {line['place']}",
                  f"{served - own:+.2f} ms (medians)",
                  "yes" if served - own <= LINE_RATE_GOAL_MS else "no")
                 for line, (own, served, _) in zip(lines, measured)),
               (f"RSS flat over {MEMORY_OPERATIONS} operations: the last thousand's "
                f"within {MEMORY_GOAL_KIB} KiB of the first thousand's", f"{growth:+.0f} KiB",
                "yes" if growth <= MEMORY_GOAL_KIB else "no"),
               (f"the same from the third thousand on, past the start's growth (most "
                "likely SQLite's page caches, 2 MiB a connection by default, filling as the "
                "journal grows)",
                f"{settled:+.0f} KiB", "yes" if settled <= MEMORY_GOAL_KIB else "no"),
           ]), ""]
    return "\n".join(out)


def write_section(text):
    """Replaces the service's section of results.md, the last one, or adds it."""
    current = RESULTS.read_text()
    kept = current.split("\n" + SECTION + "\n", 1)[0].rstrip("\n")
    RESULTS.write_text(kept + "\n\n" + text)


def build(build_dir):
    say(f"Release build of the service and the library ({build_dir})")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                   check=True)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target",
                    "ruvposd", "ruvpos-sim", "ruvpos_ptyline", "RuvPosInterface"], check=True)
    def one(pattern):
        found = sorted(p for p in build_dir.glob(pattern) if "bindings" not in p.parts)
        if not found:
            raise SystemExit(f"no {pattern} in {build_dir}")
        return found[0]
    return {"ruvposd": one("tools/service/app/ruvposd"), "sim": one("tools/sim/**/ruvpos-sim"),
            "shim": one("tools/ptyline/libruvpos-ptyline.so"),
            "library": one("**/libRuvPosInterface.so")}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "direct":
        direct(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build-bench"))
    parser.add_argument("--operations", type=int, default=MEMORY_OPERATIONS)
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args()
    paths = build(Path(arguments.build_dir).resolve())
    os.environ.update(RUVPOSD=str(paths["ruvposd"]), RUVPOS_SIM=str(paths["sim"]),
                      RUVPOS_SHIM=str(paths["shim"]))
    sys.path.insert(0, str(ROOT / "tools" / "service" / "tests"))
    import harness

    smoke = arguments.smoke
    rounds = 2 if smoke else LINE_RATE_ROUNDS
    lines = [line_rate(paths, harness, rounds, place) for place in (DISK, MEMORY)]
    cpu = cpu_per_dialogue(paths, harness, 20 if smoke else CPU_DIALOGUES)
    status = status_rates(harness, 1 if smoke else STATUS_SECONDS)
    memory = memory_and_journal(harness, 2000 if smoke else arguments.operations)
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    text = section(commit, lines, cpu, status, memory)
    if smoke:
        print(text)
        return
    write_section(text)
    say(f"wrote the service's section of {RESULTS.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
