"""A ruvposd against the simulated terminal, for the service's tests.

    with Terminal(sim_args) as terminal, Service(terminal.port) as service:
        status, body = service.post("/v1/operations", {...}, key="sale-1")

The programs come from the environment: RUVPOSD, RUVPOS_SIM and RUVPOS_SHIM
(the line-settings shim that a pty needs for the terminal's 7E2).
"""

import contextlib
import http.client
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

RUVPOSD = os.environ.get("RUVPOSD", "ruvposd")
RUVPOS_SIM = os.environ.get("RUVPOS_SIM", "ruvpos-sim")
RUVPOS_SHIM = os.environ.get("RUVPOS_SHIM", "")


def preloaded(environment=None):
    env = dict(os.environ if environment is None else environment)
    if RUVPOS_SHIM:
        env["LD_PRELOAD"] = ":".join(p for p in (env.get("LD_PRELOAD", ""), RUVPOS_SHIM) if p)
    return env


class Terminal:
    """ruvpos-sim on a pty; `trace` keeps its decoded trace of the line."""

    def __init__(self, *args):
        self.args = list(args)
        self.trace_lines = []

    def __enter__(self):
        self.process = subprocess.Popen([RUVPOS_SIM, "--pty", "--trace", *self.args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port:
            raise RuntimeError("ruvpos-sim did not start: " + self.process.stderr.read())
        # Both outputs read as they come: a summary of each dialogue goes to
        # standard error, and a full pipe would stop the terminal after a
        # few thousand dialogues.
        self.error_lines = []
        self.readers = [threading.Thread(target=self._read, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.process.stdout, self.trace_lines),
                                              (self.process.stderr, self.error_lines))]
        for reader in self.readers:
            reader.start()
        return self

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.append(line)

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for reader in self.readers:
            reader.join(timeout=10)
        self.errors = "".join(self.error_lines)

    def trace(self):
        return "".join(self.trace_lines)


class Service:
    """A ruvposd on a port of the system's choice, with a state directory of
    its own unless one is given."""

    def __init__(self, port, *args, state_dir=None, env=None):
        self.port_name = port
        self.args = list(args)
        self.owned_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="ruvposd-test-")
        self.env = env
        self.log = []

    def start(self):
        self.process = subprocess.Popen(
            [RUVPOSD, "run", "--port", self.port_name, "--state-dir", self.state_dir,
             "--listen", "127.0.0.1:0", *self.args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, env=preloaded(self.env))
        # One reader of the log from the start: a line read ahead into a
        # buffer would be unseen by a wait on the descriptor.
        self.lines = queue.Queue()
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()
        deadline = time.monotonic() + 30
        while True:
            try:
                line = self.lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                self.process.kill()
                self.process.wait(timeout=30)
                raise RuntimeError("ruvposd did not start: " + "".join(self.log))
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.http_port = int(found.group(1))
                break
        with open(os.path.join(self.state_dir, "token")) as token:
            self.token = token.read().strip()
        return self

    def _drain(self):
        for line in self.process.stderr:
            self.log.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def __enter__(self):
        return self.start()

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        self.process.wait(timeout=180)
        self.drain.join(timeout=10)
        return self.process.returncode

    def kill(self):
        return self.stop(signal.SIGKILL)

    def __exit__(self, *exc):
        self.stop()
        if self.owned_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def request(self, method, path, body=None, key=None, headers=None, token=True, timeout=90):
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=timeout)
        sent = {"Host": f"127.0.0.1:{self.http_port}"}
        if token:
            sent["Authorization"] = "Bearer " + (self.token if token is True else token)
        if key is not None:
            sent["Idempotency-Key"] = key
        if body is not None:
            sent["Content-Type"] = "application/json"
            body = body if isinstance(body, (str, bytes)) else json.dumps(body)
        sent.update(headers or {})
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            data = response.read()
            try:
                parsed = json.loads(data) if data else None
            except ValueError:
                parsed = data.decode("utf-8", "replace")
            return response.status, parsed, dict(response.getheaders())
        finally:
            connection.close()

    def get(self, path, **kw):
        status, body, _ = self.request("GET", path, **kw)
        return status, body

    def post(self, path, body=None, **kw):
        status, body, _ = self.request("POST", path, body, **kw)
        return status, body

    def pay(self, body, key, wait=30):
        return self.post(f"/v1/operations?wait={wait}", body, key=key)

    def events(self, last_event_id=None):
        """An open event stream: yields (id, type, data) as they come."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=60)
        headers = {"Host": f"127.0.0.1:{self.http_port}", "Authorization": "Bearer " + self.token}
        if last_event_id is not None:
            headers["Last-Event-ID"] = str(last_event_id)
        connection.request("GET", "/v1/events", headers=headers)
        response = connection.getresponse()
        return EventStream(connection, response)


class EventStream:
    def __init__(self, connection, response):
        self.connection = connection
        self.response = response
        self.status = response.status

    def next(self):
        """The next event, or None at the end of the stream; comments skipped."""
        fields = {}
        while True:
            line = self.response.fp.readline()
            if not line:
                return None
            line = line.decode("utf-8").rstrip("\n")
            if line == "":
                if "data" in fields:
                    return (int(fields["id"]) if "id" in fields else None, fields.get("event"),
                            json.loads(fields["data"]))
                fields = {}
                continue
            if line.startswith(":"):
                continue
            name, _, value = line.partition(": ")
            fields[name] = value

    def until(self, predicate, limit=100):
        seen = []
        for _ in range(limit):
            event = self.next()
            if event is None:
                break
            seen.append(event)
            if predicate(event):
                return seen
        raise AssertionError(f"no such event among {seen}")

    def close(self):
        self.connection.close()


@contextlib.contextmanager
def served(*sim_args, service_args=(), state_dir=None):
    with Terminal(*sim_args) as terminal, \
            Service(terminal.port, *service_args, state_dir=state_dir) as service:
        yield terminal, service
