#!/usr/bin/env python3
"""ruvposd behind nginx as the LAN form sets it up, run by CTest:

    RUVPOSD=... RUVPOS_SIM=... RUVPOS_SHIM=... lan_proxy_tests.py NGINX_SITE

NGINX_SITE is the site that the package ships. It is used as it is but for
what only a test changes: its listen lines (one throw-away port on loopback),
the certificate (a self-signed one made here with openssl) and the service's
port. nginx runs in the foreground, in front of ruvposd on the simulated
terminal; every request goes through TLS, checked against that certificate
by the name the site serves. Exits 77 (skipped) when nginx is not installed.
"""

import contextlib
import ctypes
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(TESTS, "..", "..", "..", "cli", "tests"))
from simline import preloaded, simulator  # noqa: E402

RUVPOSD = os.environ["RUVPOSD"]
SIM = os.environ["RUVPOS_SIM"]
SHIM = os.environ["RUVPOS_SHIM"]
SKIPPED = 77
# Long enough for any machine; a request that fails waits no more than this.
TIMEOUT = 60
ORIGIN = "https://pos.lan"
PR_SET_PDEATHSIG = 1


def nginx_program():
    return shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def dies_with_test(sig):
    """For preexec_fn: the child gets `sig` when the test process ends, so
    that a test killed in the middle leaves no server behind."""
    def arrange():
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    return arrange


def directive(site, name):
    """The values of every `name ...;` directive of the site."""
    return re.findall(r"^\s*" + re.escape(name) + r"\s+([^;]*);", site, re.MULTILINE)


def site_for_test(site, port, certificate, key, upstream):
    """The site with the test's listening port, certificate and upstream;
    fails when the site lacks one of them, as a test of it would mean
    nothing then."""
    for name, count in (("listen", None), ("ssl_certificate", 1), ("ssl_certificate_key", 1),
                        ("proxy_pass", 1)):
        found = directive(site, name)
        if not found or (count is not None and len(found) != count):
            raise AssertionError(f"the site has {len(found)} {name} directives")
    values = {"ssl_certificate": certificate, "ssl_certificate_key": key,
              "proxy_pass": f"http://127.0.0.1:{upstream}"}
    site = re.sub(r"^(\s*)(ssl_certificate|ssl_certificate_key|proxy_pass)\s+[^;]*;",
                  lambda m: f"{m.group(1)}{m.group(2)} {values[m.group(2)]};", site,
                  flags=re.MULTILINE)
    # One listening socket stands for all of the site's: each of them is
    # TLS, and the first one's parameters are kept.
    for listen in directive(site, "listen"):
        if "ssl" not in listen.split()[1:]:
            raise AssertionError(f"the site listens without TLS: listen {listen};")
    listens = iter(range(len(directive(site, "listen"))))
    return re.sub(r"^(\s*)listen\s+\S+([^;]*);",
                  lambda m: f"{m.group(1)}listen 127.0.0.1:{port}{m.group(2)};"
                  if next(listens) == 0 else "", site, flags=re.MULTILINE)


class Ruvposd:
    """ruvposd on the simulated terminal, listening on a port of its choice."""

    def __init__(self, port, state, *options):
        self.process = subprocess.Popen(
            [RUVPOSD, "run", "--port", port, "--listen", "127.0.0.1:0", "--state-dir", state,
             *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, env=preloaded(SHIM), preexec_fn=dies_with_test(signal.SIGKILL))
        self.lines = []
        self.ready = threading.Event()
        self.port = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(TIMEOUT) or self.port is None:
            self.stop()
            raise RuntimeError("ruvposd did not start: " + "".join(self.lines))
        with open(os.path.join(state, "token"), encoding="ascii") as token:
            self.token = token.read().strip()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                self.ready.set()
        self.ready.set()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        status = self.process.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        if status != 0:
            raise RuntimeError(f"ruvposd exited with {status}: " + "".join(self.lines))


class Nginx:
    """nginx in the foreground on a listening socket made here, which it
    takes over (as on its own binary upgrade), so that no other program can
    have the port between choosing it and nginx's start, and no request has
    to wait for nginx to be ready: the kernel queues it on the socket."""

    def __init__(self, directory, site):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.port = listener.getsockname()[1]
        with open(os.path.join(directory, "site.conf"), "w", encoding="utf-8") as out:
            out.write(site(self.port))
        paths = {name: os.path.join(directory, name)
                 for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        with open(os.path.join(directory, "nginx.conf"), "w", encoding="utf-8") as out:
            out.write(f"""daemon off;
worker_processes 1;
pid {directory}/nginx.pid;
error_log stderr notice;
events {{ worker_connections 128; }}
http {{
    access_log off;
    client_body_temp_path {paths["body"]};
    proxy_temp_path {paths["proxy"]};
    fastcgi_temp_path {paths["fastcgi"]};
    uwsgi_temp_path {paths["uwsgi"]};
    scgi_temp_path {paths["scgi"]};
    include {directory}/site.conf;
}}
""")
        self.log = open(os.path.join(directory, "nginx.log"), "w+", encoding="utf-8")
        with listener:
            # The master stops its workers when it is told to stop, also by
            # the end of the test process.
            self.process = subprocess.Popen(
                [nginx_program(), "-p", directory, "-c", os.path.join(directory, "nginx.conf"),
                 "-e", "stderr"],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                env=dict(os.environ, NGINX=f"{listener.fileno()};"),
                pass_fds=[listener.fileno()], preexec_fn=dies_with_test(signal.SIGTERM))

    def messages(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        # Its fast stop, which does not wait for an event stream to end.
        if self.process.poll() is None:
            self.process.terminate()
        status = self.process.wait(TIMEOUT)
        log = self.messages()
        self.log.close()
        if status != 0 or "[emerg]" in log:
            raise RuntimeError(f"nginx exited with {status}: {log}")


class LanProxyTest(unittest.TestCase):
    """Everything a tablet on the LAN does, through nginx's TLS only."""

    @classmethod
    def setUpClass(cls):
        with open(sys.argv[1], encoding="utf-8") as site:
            cls.site = site.read()
        (cls.name,) = directive(cls.site, "server_name")
        cls.stack = contextlib.ExitStack()
        try:
            cls._start()
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def _start(cls):
        cls.directory = cls.stack.enter_context(tempfile.TemporaryDirectory(prefix="ruvposd-lan."))
        cls.certificate = os.path.join(cls.directory, "certificate.pem")
        key = os.path.join(cls.directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=" + cls.name, "-addext", "subjectAltName=DNS:" + cls.name,
                        "-keyout", key, "-out", cls.certificate],
                       check=True, capture_output=True, timeout=TIMEOUT)
        port = cls.stack.enter_context(simulator(SIM))
        service = Ruvposd(port, os.path.join(cls.directory, "state"), "--allow-host", cls.name,
                          "--allow-origin", ORIGIN)
        cls.stack.callback(service.stop)
        cls.service = service
        nginx = Nginx(cls.directory,
                      lambda listen: site_for_test(cls.site, listen, cls.certificate, key,
                                                   service.port))
        cls.stack.callback(nginx.stop)
        cls.nginx = nginx
        cls.context = ssl.create_default_context(cafile=cls.certificate)

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def connect(self):
        """A TLS connection to nginx that checks its certificate for the
        site's name, as a tablet that resolves that name to the register."""
        context, name = self.context, self.name

        class Connection(http.client.HTTPSConnection):
            def connect(self):
                raw = socket.create_connection(("127.0.0.1", self.port), TIMEOUT)
                self.sock = context.wrap_socket(raw, server_hostname=name)

        return Connection(name, self.nginx.port, timeout=TIMEOUT)

    def request(self, method, path, headers=None, body=None):
        connection = self.connect()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def authorised(self, **more):
        return {"Authorization": "Bearer " + self.service.token, **more}

    def operations(self):
        status, _, body = self.request("GET", "/v1/operations", self.authorised())
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_guards_through_the_proxy(self):
        # The service's own checks, which the proxy must neither defeat nor
        # replace: a Host it was not given (DNS rebinding) is 421 because
        # nginx passes the name on; the token, Origin and a page's CORS
        # preflight arrive unchanged.
        preflight = {"Access-Control-Request-Method": "GET",
                     "Access-Control-Request-Headers": "authorization"}
        cases = [
            ("the token, the site's name", "GET", self.authorised(), 200),
            ("no token", "GET", {}, 401),
            ("a wrong token", "GET", {"Authorization": "Bearer " + "0" * 64}, 401),
            ("a foreign Host", "GET", self.authorised(Host="attacker.example"), 421),
            ("a foreign Origin", "GET", self.authorised(Origin="https://attacker.example"), 403),
            ("the allowed Origin", "GET", self.authorised(Origin=ORIGIN), 200),
            ("a preflight from a foreign Origin", "OPTIONS",
             {"Origin": "https://attacker.example", **preflight}, 403),
            ("a preflight from the allowed Origin", "OPTIONS", {"Origin": ORIGIN, **preflight},
             204),
        ]
        for what, method, headers, expected in cases:
            with self.subTest(what):
                status, answer, body = self.request(method, "/v1/terminal", headers)
                self.assertEqual(status, expected, body)
                if "Origin" in headers and status < 300:
                    self.assertEqual(answer.get("Access-Control-Allow-Origin"), ORIGIN)

    def test_payment_and_its_events_as_they_happen(self):
        # The stream is opened first, from the journal's start (Last-Event-ID
        # 0, so that no event can pass before the service has taken it), and
        # read on while it stays open: an nginx that buffered it would hold
        # the events back, and the end event would not come.
        stream = self.connect()
        stream.request("GET", "/v1/events", headers=self.authorised(
            Accept="text/event-stream", **{"Last-Event-ID": "0"}))
        events = stream.getresponse()
        try:
            self.assertEqual(events.status, 200)
            status, _, body = self.request(
                "POST", "/v1/operations?wait=30",
                self.authorised(**{"Content-Type": "application/json",
                                   "Idempotency-Key": "lan-payment-1"}),
                json.dumps({"operation": "functionOne", "amount": 1500}))
            self.assertEqual(status, 200, body)
            operation = json.loads(body)
            self.assertEqual(operation["state"], "approved", operation)
            seen = []
            while not seen or seen[-1]["state"] == "running":
                line = events.readline().decode("utf-8")
                self.assertTrue(line, f"the stream ended after {seen}")
                if line.startswith("data:"):
                    event = json.loads(line[5:])["operation"]
                    if event["id"] == operation["id"]:
                        seen.append(event)
            self.assertEqual(seen[0]["phase"], "accepted")
            self.assertEqual(seen[-1]["state"], "approved")
        finally:
            stream.close()

    def test_no_plain_http(self):
        # Plain HTTP to the TLS port is answered by nginx with 400 and goes
        # no further: nothing is journalled.
        before = self.operations()
        request = ("POST /v1/operations HTTP/1.1\r\nHost: {name}\r\n"
                   "Authorization: Bearer {token}\r\nIdempotency-Key: lan-plain-1\r\n"
                   "Content-Type: application/json\r\nContent-Length: {length}\r\n"
                   "Connection: close\r\n\r\n{body}")
        body = json.dumps({"operation": "functionOne", "amount": 1500})
        with socket.create_connection(("127.0.0.1", self.nginx.port), TIMEOUT) as plain:
            plain.sendall(request.format(name=self.name, token=self.service.token,
                                         length=len(body), body=body).encode("ascii"))
            answer = b""
            while chunk := plain.recv(4096):
                answer += chunk
        self.assertRegex(answer.split(b"\r\n", 1)[0], rb"^HTTP/1\.[01] 400 ")
        self.assertEqual(self.operations(), before)
        # And the service itself is on loopback only: the machine's other
        # addresses do not reach it.
        for address in lan_addresses():
            with self.subTest(address=address):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((address, self.service.port), TIMEOUT).close()


def lan_addresses():
    """This machine's addresses that are not loopback ones: its name's, and
    those it would send from towards other networks (a UDP socket's connect
    sends nothing)."""
    found = {info[4][0] for info in socket.getaddrinfo(socket.gethostname(), None)
             if info[0] in (socket.AF_INET, socket.AF_INET6)}
    for family, target in ((socket.AF_INET, "192.0.2.1"), (socket.AF_INET6, "2001:db8::1")):
        with socket.socket(family, socket.SOCK_DGRAM) as probe:
            try:
                probe.connect((target, 9))
                found.add(probe.getsockname()[0])
            except OSError:
                pass
    return sorted(a for a in found if not (a.startswith("127.") or a == "::1"))


if __name__ == "__main__":
    if nginx_program() is None:
        print("skipped: nginx is not installed (Debian: apt-get install nginx-light)")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0]])
