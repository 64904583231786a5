"""Per-command figures of bench/run: what the provider costs inside real host
commands, as a ratio to the host's own CPU time in the same run.

For plan and apply of N lookups (data sources read from nimbo-sim) the host
runs with nimbo-bench-cpu-wrap in the place of the provider: the wrapper
starts the real provider as its child and logs the child's CPU time, so the
provider's CPU (all its processes of the command) and the host's own CPU
(the command's total minus every wrapper and provider) come from the same
run. A separate plan sends the provider's API traffic through a counting
proxy to count the new API connections it opens.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

# Variables of the calling shell that would change how the host runs plug-ins.
HOST_VARS_TO_DROP = ("TF_LOG", "TF_LOG_PATH", "TF_LOG_CORE", "TF_LOG_PROVIDER",
                     "TF_CLI_CONFIG_FILE", "TF_PLUGIN_CACHE_DIR", "TF_REATTACH_PROVIDERS",
                     "TF_DISABLE_PLUGIN_TLS", "TF_CLI_ARGS", "TF_WORKSPACE", "TF_DATA_DIR")
API_KEY = "bench-api-key"
COMMAND_TIMEOUT = 600


def config(lookups):
    return (
        'terraform {\n  required_providers {\n    nimbo = { source = "nimbo/nimbo" }\n  }\n}\n'
        'provider "nimbo" {}\n'
        'data "nimbo_region" "r" {\n'
        f"  count = {lookups}\n"
        '  filter {\n    name   = "regioncode"\n    values = ["FRA"]\n  }\n}\n'
    )


class Sim:
    def __init__(self, binary):
        self.proc = subprocess.Popen([str(binary), "--listen", "127.0.0.1:0",
                                      "--api-key", API_KEY],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            self.stop()
            raise RuntimeError("nimbo-sim printed no URL")
        host, port = self.url.removeprefix("http://").split(":")
        self.address = (host, int(port))

    def api_requests(self, reset=False):
        """The number of API requests in the simulator's log; reset clears it."""
        if reset:
            req = urllib.request.Request(self.url + "/sim/reset", data=b"", method="POST")
            urllib.request.urlopen(req, timeout=30).read()
            return 0
        with urllib.request.urlopen(self.url + "/sim/requests", timeout=30) as r:
            return len(json.loads(r.read()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class CountingProxy:
    """A TCP relay in front of nimbo-sim that counts the connections made to it."""

    def __init__(self, target):
        self.target = target
        self.count = 0
        self.lock = threading.Lock()
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        threading.Thread(target=self._accept, daemon=True).start()

    def take(self):
        with self.lock:
            n, self.count = self.count, 0
        return n

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
            try:
                upstream = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.sock.close()


class Workdir:
    def __init__(self, root, terraform, wrapper, provider, sim_url):
        self.root = Path(root)
        self.terraform = terraform
        plugins = self.root / "plugins"
        plugins.mkdir(parents=True)
        shutil.copy2(wrapper, plugins / "terraform-provider-nimbo")
        cli = self.root / "cli.tfrc"
        cli.write_text('provider_installation {\n  dev_overrides {\n'
                       f'    "nimbo/nimbo" = "{plugins}"\n  }}\n}}\n')
        self.cpu_log = self.root / "cpu.log"
        self.env = {k: v for k, v in os.environ.items() if k not in HOST_VARS_TO_DROP}
        self.env.update({
            "TF_CLI_CONFIG_FILE": str(cli), "CHECKPOINT_DISABLE": "1",
            "TF_IN_AUTOMATION": "1", "TF_INPUT": "0",
            "NIMBO_API_URL": sim_url, "NIMBO_API_KEY": API_KEY,
            "NIMBO_BENCH_PLUGIN": str(Path(provider).resolve()), "NIMBO_BENCH_CPU_LOG": str(self.cpu_log),
        })

    def configure(self, lookups):
        (self.root / "main.tf").write_text(config(lookups))

    def run(self, *args, api_url=None):
        """Runs one host command; returns its figures in milliseconds."""
        (self.root / "terraform.tfstate").unlink(missing_ok=True)
        self.cpu_log.write_text("")
        env = dict(self.env)
        if api_url:
            env["NIMBO_API_URL"] = api_url
        started = time.monotonic()
        proc = subprocess.Popen([self.terraform, *args, "-no-color"], cwd=self.root, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = (time.monotonic() - started) * 1e3
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} exited {proc.returncode}:\n"
                               + out.decode(errors="replace")[-2000:])
        total = (usage.ru_utime + usage.ru_stime) * 1e3
        lines = [list(map(int, line.split())) for line in self.cpu_log.read_text().splitlines()]
        provider = sum(line[0] for line in lines) / 1e3
        wrappers = sum(line[1] for line in lines) / 1e3
        return {"provider_cpu": provider, "host_cpu": total - provider - wrappers,
                "wall": wall, "processes": len(lines)}


COMMANDS = {"plan": ("plan", "-input=false"),
            "apply": ("apply", "-input=false", "-auto-approve")}


def measure(terraform, wrapper, providers, sim_binary, lookups, repeats, log):
    """Figures per provider name and (command, lookups): lists over the
    repeats; plus the new API connections of a plan of the largest lookup
    count and its API requests, one pair per repeat (the first provider's).
    The providers take turns command by command, so a busy moment of the
    machine falls on all of them alike."""
    names = list(providers)
    results = {name: {(c, n): [] for c in COMMANDS for n in lookups} for name in names}
    connections = []
    sim = Sim(sim_binary)
    proxy = CountingProxy(sim.address)
    try:
        with tempfile.TemporaryDirectory(prefix="nimbo-bench-cmd-") as tmp:
            dirs = {}
            for i, name in enumerate(names):
                for n in lookups:
                    d = Workdir(Path(tmp) / f"p{i}n{n}", terraform, wrapper, providers[name],
                                sim.url)
                    d.configure(n)
                    d.run(*COMMANDS["plan"])  # warm the page cache and the host's caches
                    dirs[(name, n)] = d
            for r in range(repeats):
                log(f"commands: repeat {r + 1} of {repeats}")
                for n in lookups:
                    for c, args in COMMANDS.items():
                        for name in names:
                            results[name][(c, n)].append(dirs[(name, n)].run(*args))
                largest = max(lookups)
                proxy.take()
                sim.api_requests(reset=True)
                dirs[(names[0], largest)].run(*COMMANDS["plan"], api_url=proxy.url)
                connections.append((proxy.take(), sim.api_requests()))
    finally:
        proxy.close()
        sim.stop()
    return results, connections


def span(values, digits=1):
    lo, hi = min(values), max(values)
    if f"{lo:.{digits}f}" == f"{hi:.{digits}f}":
        return f"{lo:.{digits}f}"
    return f"{lo:.{digits}f}-{hi:.{digits}f}"


def print_table(results, connections, lookups, repeats, goal_ratio, goal_lookup,
                name="nimbo static"):
    print(f"Per command ({name}, {repeats} repeats; ranges over the repeats)")
    headers = ["command", "lookups", "processes", "provider CPU ms", "host CPU ms",
               "provider/host", "wall ms"]
    table = [headers]
    for (c, n), runs in results.items():
        table.append([c, str(n), span([r["processes"] for r in runs], 0),
                      span([r["provider_cpu"] for r in runs]),
                      span([r["host_cpu"] for r in runs]),
                      span([r["provider_cpu"] / r["host_cpu"] for r in runs], 2) + "x",
                      span([r["wall"] for r in runs], 0)])
    widths = [max(len(row[i]) for row in table) for i in range(len(headers))]
    for i, row in enumerate(table):
        print("  " + "  ".join(cell.ljust(widths[j]) for j, cell in enumerate(row)).rstrip())
        if i == 0:
            print("  " + "  ".join("-" * w for w in widths))
    print()
    lo, hi = min(lookups), max(lookups)
    for c in COMMANDS:
        if lo == hi:
            break
        pairs = list(zip(results[(c, lo)], results[(c, hi)]))
        provider = [(b["provider_cpu"] - a["provider_cpu"]) / (hi - lo) for a, b in pairs]
        host = [(b["host_cpu"] - a["host_cpu"]) / (hi - lo) for a, b in pairs]
        ratios = [p / h for p, h in zip(provider, host) if h > 0]
        line = (f"  {c}: per extra lookup the provider spends {span(provider, 2)} ms CPU, "
                f"the host {span(host, 2)} ms")
        if ratios:
            verdict = "met" if max(ratios) <= goal_lookup else "not met"
            line += f" ({span(ratios, 2)}x; goal <= {goal_lookup}x: {verdict})"
        print(line)
    if connections:
        opened = [c for c, _ in connections]
        requests = [r for _, r in connections]
        print(f"  new API connections per plan of {hi} lookups: {span(opened, 0)} for "
              f"{span(requests, 0)} API requests (one keep-alive connection for each request "
              "the host has the provider send at the same time: 10 by default)")
    # The goal holds for plans and applies alike, in every repeat.
    for c in COMMANDS:
        worst = max(r["provider_cpu"] / r["host_cpu"] for n in lookups for r in results[(c, n)])
        verdict = "met" if worst <= goal_ratio else "not met"
        print(f"  goal provider CPU <= {goal_ratio}x host CPU for every {c} of "
              f"{', '.join(map(str, lookups))} lookups: worst {worst:.2f}x ({verdict})")
