"""Lookup figures of bench/run: `nimbo_server` lookups of a large server
listing under the real host.

A small HTTP server on loopback answers GET /v1/server/list with a keyed
listing of N servers (written by nimbo-bench-decode, labels web-0, web-1,
...) and every other path with "[]". The host runs `plan` of a configuration
of L `nimbo_server` data sources, each selecting one server by label, with
nimbo-bench-cpu-wrap in the place of the provider, so each command gives the
provider's CPU time and peak resident memory (the largest of its processes)
beside the command's wall time. Each case runs for every provider given (the
build under test, and optionally another build to compare with).
"""

import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import commands

# (name, servers in the listing, lookups, extra plan arguments)
CASES = [
    ("20,000 servers, 10 lookups", 20000, 10, []),
    ("1,000 servers, 200 lookups, -parallelism 50", 1000, 200, ["-parallelism=50"]),
]


class ListingServer:
    """Serves one listing body on loopback; counts the listing requests."""

    def __init__(self, body):
        self.requests = 0
        lock = threading.Lock()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                reply = b"[]"
                if self.path.split("?", 1)[0] == "/v1/server/list":
                    reply = body
                    with lock:
                        outer.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def config(servers, lookups):
    step = max(servers // lookups, 1)
    return (
        'terraform {\n  required_providers {\n    nimbo = { source = "nimbo/nimbo" }\n  }\n}\n'
        'provider "nimbo" {}\n'
        'data "nimbo_server" "s" {\n'
        f"  count = {lookups}\n"
        '  filter {\n    name   = "label"\n'
        f'    values = ["web-${{(count.index * {step}) % {servers}}}"]\n  }}\n}}\n'
    )


class Workdir(commands.Workdir):
    def run(self, *args, api_url=None):
        figures = super().run(*args, api_url=api_url)
        lines = [list(map(int, line.split())) for line in self.cpu_log.read_text().splitlines()]
        figures["peak_mib"] = max((line[3] for line in lines if len(line) > 3), default=0) / 1024
        return figures


def measure(terraform, wrapper, providers, decode_tool, repeats, log):
    """Figures per (case, provider name): lists over the repeats."""
    results = {}
    with tempfile.TemporaryDirectory(prefix="nimbo-bench-lookups-") as tmp:
        for name, servers, lookups, extra in CASES:
            listing = Path(tmp) / f"servers-{servers}.json"
            subprocess.run([str(decode_tool), "write-servers", str(listing), str(servers)],
                           check=True)
            body = listing.read_bytes()
            api = ListingServer(body)
            try:
                dirs = {}
                for label, provider in providers.items():
                    d = Workdir(Path(tmp) / f"{servers}-{lookups}-{len(dirs)}", terraform,
                                wrapper, provider, api.url)
                    (d.root / "main.tf").write_text(config(servers, lookups))
                    d.run("plan", "-input=false", *extra)  # warm the caches
                    dirs[label] = d
                for r in range(repeats):
                    log(f"lookups: {name}: repeat {r + 1} of {repeats}")
                    for label, d in dirs.items():
                        before = api.requests
                        figures = d.run("plan", "-input=false", *extra)
                        figures["requests"] = api.requests - before
                        results.setdefault((name, label), []).append(figures)
            finally:
                api.close()
            results[(name, "listing MiB")] = len(body) / 2**20
    return results


def print_table(results, providers, repeats):
    print(f"Lookups under the host (plan; {repeats} repeats, ranges over the repeats)")
    headers = ["case", "listing MiB", "provider", "wall ms", "provider CPU ms",
               "provider peak MiB", "peak / listing", "listing requests"]
    table = [headers]
    for name, _, _, _ in CASES:
        listing = results.get((name, "listing MiB"))
        for label in providers:
            runs = results.get((name, label))
            if not runs:
                continue
            span = commands.span
            table.append([name, f"{listing:.1f}", label, span([r["wall"] for r in runs], 0),
                          span([r["provider_cpu"] for r in runs], 0),
                          span([r["peak_mib"] for r in runs]),
                          span([r["peak_mib"] / listing for r in runs], 2) + "x",
                          span([r["requests"] for r in runs], 0)])
    widths = [max(len(row[i]) for row in table) for i in range(len(headers))]
    for i, row in enumerate(table):
        print("  " + "  ".join(cell.ljust(widths[j]) for j, cell in enumerate(row)).rstrip())
        if i == 0:
            print("  " + "  ".join("-" * w for w in widths))
    print("  (provider peak: the largest resident set of one provider process of the command, "
          "start-up and schema included)")

