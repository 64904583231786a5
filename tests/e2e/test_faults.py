"""Faults under load: servers created side by side while the simulator
answers some requests with errors, closes some connections without a reply
and delays others. Whatever fails is reported; nothing crashes; re-applying
converges; and in the end the simulator's servers and the state agree (no
server outside state, none lost).

And an API that stops answering: the command fails within the provider's
limits, naming the request, instead of waiting for ever; one that answers
slowly but steadily is waited for.
"""

import http.client
import http.server
import json
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness import HOST_BUGS, tf
from servers import fast_api, server, state, write

COUNT = 12
ROUNDS = 4  # applies allowed to converge


def faults():
    return [
        {"path": "/v1/server/create", "method": "POST", "count": 2, "action": "close"},
        {"path": "/v1/server/create", "method": "POST", "count": 1, "status": 500,
         "body": "Internal error"},
        {"path": "/v1/server/list", "method": "GET", "count": 3, "status": 503,
         "body": "Service unavailable"},
        {"path": "/v1/server/private_networks", "method": "GET", "count": 2, "action": "close"},
        {"path": "/v1/server/list", "method": "GET", "count": 20, "delay_ms": 50},
        {"path": "/v1/server/label_set", "method": "POST", "count": 2, "status": 500,
         "body": "Internal error"},
    ]


def sim_servers(api):
    listing = api.api("GET", "/v1/server/list")
    return set() if listing.strip() == "[]" else set(json.loads(listing))


def state_servers(workdir):
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    resources = shown.get("values", {}).get("root_module", {}).get("resources", [])
    return {r["values"]["id"] for r in resources if r["type"] == "nimbo_server"}


def converge(workdir, parallelism=6, rounds=ROUNDS):
    """Applies until an apply succeeds; returns the number of applies."""
    for n in range(1, rounds + 1):
        proc = tf(workdir, "apply", "-auto-approve", f"-parallelism={parallelism}", check=False)
        if proc.returncode == 0:
            return n
    raise AssertionError(f"no convergence after {rounds} applies:\n{proc.stdout}{proc.stderr}")


def fault_run(workdir, api, count, parallelism):
    """Creates `count` servers under the faults and re-applies until done.
    Returns the figures: applies needed, servers outside state, servers lost."""
    body = f'  count = {count}\n  os_id = data.nimbo_os.debian.id\n  label = "web-${{count.index}}"\n'
    write(workdir, server(body=body))
    api.control("/sim/faults", faults())
    first = tf(workdir, "apply", "-auto-approve", f"-parallelism={parallelism}", check=False)
    applies = 1 if first.returncode == 0 else 1 + converge(workdir, parallelism)
    in_state, in_sim = state_servers(workdir), sim_servers(api)
    return {"applies": applies, "orphans": len(in_sim - in_state), "lost": len(in_state - in_sim),
            "in_state": len(in_state), "first": first}


def test_faults_under_load_lose_nothing_and_converge(workdir, sim):
    api = fast_api(workdir, sim)
    figures = fault_run(workdir, api, COUNT, 6)
    first = figures["first"]
    out = " ".join((first.stdout + first.stderr).split())
    assert first.returncode == 1  # some of the faults hit
    assert "Error creating server" in out or "Error while waiting for Server" in out
    assert (figures["in_state"], figures["orphans"], figures["lost"]) == (COUNT, 0, 0)
    assert sorted(state(workdir, f"nimbo_server.web[{i}]")["label"] for i in range(COUNT)) == \
        sorted(f"web-{i}" for i in range(COUNT))
    assert tf(workdir, "plan", "-detailed-exitcode", check=False).returncode == 0

    # Label changes under faults, then destroy: nothing is left behind.
    main_tf = workdir.path / "main.tf"
    main_tf.write_text(main_tf.read_text().replace('"web-', '"db-'))
    api.control("/sim/faults", faults())
    converge(workdir)
    assert tf(workdir, "plan", "-detailed-exitcode", check=False).returncode == 0
    api.control("/sim/faults", faults()[3:5])
    for _ in range(ROUNDS):
        if tf(workdir, "destroy", "-auto-approve", check=False).returncode == 0:
            break
    assert sim_servers(api) == set() and state_servers(workdir) == set()


# --- An API that stops answering -------------------------------------------
#
# The provider gives up on a peer that keeps it waiting: no connection, no TLS
# handshake, or nothing arriving on a connection. The limits (30 s, 10 s,
# 2 min) are shortened here through their test-only variables; the test's own
# time-out only turns a hang into a failure.

HANG_TIMEOUT = 120  # seconds; far beyond the shortened limits
SHORT_LIMITS = {
    "NIMBO_HTTP_CONNECT_TIMEOUT_MS": "2000",
    "NIMBO_HTTP_TLS_TIMEOUT_MS": "2000",
    "NIMBO_HTTP_IDLE_TIMEOUT_MS": "2000",
}
SECRET_KEY = "key-that-must-not-show"


def tf_within(workdir, *args):
    """Runs the host like harness.tf, but fails (instead of waiting on) a run
    that takes longer than HANG_TIMEOUT; the whole process group goes."""
    cmd = [workdir.host.path, *args, "-no-color"]
    proc = subprocess.Popen(cmd, cwd=workdir.path, env=workdir.env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=HANG_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail(f"{' '.join(args)} still waiting after {HANG_TIMEOUT} s")
    for bug in HOST_BUGS:
        assert bug not in out + err, f"host reported a provider bug:\n{out}{err}"
    return proc.returncode, out + err


class SilentAPI:
    """Accepts connections, reads what comes and never writes a byte."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.requests = []  # request lines
        self.conns = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
                self.conns.append(conn)
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        pending = b""
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\r\n\r\n" in pending:
                head, pending = pending.split(b"\r\n\r\n", 1)
                with self.lock:
                    self.requests.append(head.split(b"\r\n")[0].decode(errors="replace"))

    def close(self):
        self.sock.close()
        with self.lock:
            for conn in self.conns:
                conn.close()


@pytest.fixture
def silent_api():
    api = SilentAPI()
    yield api
    api.close()


def point_at(workdir, url):
    workdir.env.update(SHORT_LIMITS)
    workdir.env.update({"NIMBO_API_URL": url, "NIMBO_API_KEY": SECRET_KEY})


ACCOUNT = """
provider "nimbo" {
  rate_limit = 1
}

data "nimbo_account" "me" {}

output "balance" {
  value = data.nimbo_account.me.balance
}
"""


@pytest.mark.parametrize("scheme, limit", [
    ("http", "nothing arrived from {peer} for 2 s (the idle time-out); "
             "the request was given up and not sent again"),
    ("https", "the TLS handshake with {peer} did not finish within 2 s "
              "(the TLS handshake time-out); the request was not sent"),
])
def test_a_silent_api_fails_the_plan_within_the_limit(workdir, silent_api, scheme, limit):
    point_at(workdir, f"{scheme}://127.0.0.1:{silent_api.port}")
    workdir.write(ACCOUNT)
    code, out = tf_within(workdir, "plan")
    text = " ".join(out.split())
    peer = f"127.0.0.1:{silent_api.port}"
    assert code == 1, out
    assert "Error getting account info: GET /v1/account/info: " + limit.format(peer=peer) in text
    assert "outcome is unknown" not in text
    assert SECRET_KEY not in out
    # Sent once (over https not at all), never again on another connection.
    assert silent_api.accepted == 1
    assert silent_api.requests == (["GET /v1/account/info HTTP/1.1"] if scheme == "http" else [])


def test_a_create_the_api_never_answers_has_an_unknown_outcome(workdir, silent_api):
    point_at(workdir, f"http://127.0.0.1:{silent_api.port}")
    workdir.write("""
        provider "nimbo" {
          rate_limit = 1
        }

        resource "nimbo_ssh_key" "k" {
          name    = "k"
          ssh_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEz0nP0VVg9a7Xb2dvIgLBCV1pgeEu1Tz4U2VEV7dXK8 k"
        }
    """)
    code, out = tf_within(workdir, "apply", "-auto-approve")
    text = " ".join(out.split())
    assert code == 1, out
    assert ("Error creating SSH key: POST /v1/sshkey/create: nothing arrived from "
            f"127.0.0.1:{silent_api.port} for 2 s (the idle time-out); the request was given up "
            "and not sent again. Its outcome is unknown: the service may have carried it out"
            ) in text
    assert SECRET_KEY not in out
    assert silent_api.accepted == 1
    assert silent_api.requests == ["POST /v1/sshkey/create HTTP/1.1"]


class SlowProxy:
    """Passes requests to the simulator and hands each reply back a few bytes
    at a time, `gap` apart: slow, but never silent for long."""

    def __init__(self, target, piece=8, gap=0.25):
        target_host, target_port = target.split("//")[1].split(":")
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _relay(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                upstream = http.client.HTTPConnection(target_host, int(target_port), timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("host", "accept-encoding", "connection")}
                upstream.request(self.command, self.path, body=body, headers=headers)
                reply = upstream.getresponse()
                data = reply.read()
                upstream.close()
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.getheader("Content-Type", "text/plain"))
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for at in range(0, len(data), piece):
                    time.sleep(gap)
                    self.wfile.write(data[at:at + piece])
                    self.wfile.flush()
                outer.slowest = max(outer.slowest, len(data) // piece * gap)

            do_GET = _relay
            do_POST = _relay

        self.slowest = 0.0  # seconds the longest reply took to hand back
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_a_slow_but_steady_api_is_waited_for(workdir, sim):
    proxy = SlowProxy(sim.url)
    try:
        workdir.env.update(SHORT_LIMITS)
        workdir.env["NIMBO_HTTP_IDLE_TIMEOUT_MS"] = "1500"
        workdir.env["NIMBO_API_URL"] = proxy.url
        workdir.write(ACCOUNT)
        code, out = tf_within(workdir, "plan")
    finally:
        proxy.close()
    assert code == 0, out
    assert "balance" in out
    # The reply took longer in all than the idle limit, and still arrived.
    assert proxy.slowest > 1.5
