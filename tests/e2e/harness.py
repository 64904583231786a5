"""Shared end-to-end harness: runs the real host (Terraform, or OpenTofu
where installed) against a provider binary, with a CLI configuration of its
own so nothing ever reaches a registry.

Use it through the fixtures of conftest.py:

    def test_something(workdir, sim):
        workdir.write('provider "nimbo" {}\\n')        # main.tf, header added
        proc = tf(workdir, "plan", "-detailed-exitcode", check=False)

A Workdir hands the provider to the host with `dev_overrides` (no `init`
needed for plan/apply), or, with mirror=True, through a filesystem mirror in
the unpacked layout so that `init` resolves it offline and writes a lock file.
"""

import fcntl
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys
import textwrap
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Other host releases (xz-packed executables), beside the checkout.
HOSTS_DIR = Path(os.environ.get("NIMBO_HOSTS_DIR", ROOT.parent / "shared" / "hosts"))
BUILD_DIR = Path(os.environ.get("NIMBO_BUILD_DIR", ROOT / "build"))
SOURCE = "nimbo/nimbo"
PROVIDER_FILE = "terraform-provider-nimbo"
MIRROR_VERSION = (ROOT / "VERSION").read_text().strip()
# No host command legitimately takes this long; it only turns a hang into a failure.
COMMAND_TIMEOUT = 600

REQUIRED_PROVIDERS = (
    "terraform {\n"
    "  required_providers {\n"
    f'    nimbo = {{ source = "{SOURCE}" }}\n'
    "  }\n"
    "}\n"
)

# Host messages that always mean a provider bug, whatever the test expects.
HOST_BUGS = (
    "Provider produced invalid plan",
    "Provider produced inconsistent final plan",
    "Provider produced inconsistent result after apply",
    "Provider produced invalid object",
    "Plugin did not respond",
    "The plugin encountered an error",
    "plugin crashed",
)

# Old-host (protocol 4) messages that always mean a provider or protocol bug.
OLD_HOST_BUGS = (
    "diffs didn't match during apply",
    "Attribute with unknown value",
    "plugin exited before we could connect",
    "connection is shut down",
    "unexpected EOF",
    "panic:",
    "gob:",
    "rpc:",
)

# Log lines in which a host lets an inconsistent provider answer pass
# ("... but we are tolerating it because it is using the legacy plugin SDK"),
# or reports one as an error. The provider never asks for that leniency.
LOG_BUGS = ("Provider produced", "but we are tolerating it")

# Variables of the calling shell that would change how the host runs plug-ins.
_HOST_VARS_TO_DROP = (
    "TF_LOG",
    "TF_LOG_PATH",
    "TF_LOG_CORE",
    "TF_LOG_PROVIDER",
    "TF_CLI_CONFIG_FILE",
    "TF_PLUGIN_CACHE_DIR",
    "TF_REATTACH_PROVIDERS",
    "TF_DISABLE_PLUGIN_TLS",
    "TF_CLI_ARGS",
    "TF_WORKSPACE",
    "TF_DATA_DIR",
)


# Commands that accept -no-color (tf() adds it so output is plain text).
_NO_COLOR_COMMANDS = {
    "init", "validate", "plan", "apply", "destroy", "refresh", "import", "show", "output",
    "taint", "untaint",
}


@dataclass(frozen=True)
class Host:
    name: str  # "terraform" or "tofu"
    path: str

    @property
    def registry(self):
        """Registry host that a bare "nimbo/nimbo" source address means."""
        return "registry.opentofu.org" if self.name == "tofu" else "registry.terraform.io"


def find_hosts():
    """TF_BIN when set; otherwise every host on PATH (terraform, tofu)."""
    tf_bin = os.environ.get("TF_BIN")
    if tf_bin:
        name = "tofu" if "tofu" in Path(tf_bin).name else "terraform"
        return [Host(name, tf_bin)]
    hosts = []
    for name in ("terraform", "tofu"):
        path = shutil.which(name)
        if path:
            hosts.append(Host(name, path))
    return hosts


def provider_bin():
    """The provider under test: NIMBO_PROVIDER_BIN, else build/terraform-provider-nimbo."""
    env = os.environ.get("NIMBO_PROVIDER_BIN")
    return Path(env) if env else BUILD_DIR / PROVIDER_FILE


def serve_test_plugin_bin():
    """The serving layer's hand-written test plug-in, or None if not built."""
    env = os.environ.get("NIMBO_SERVE_TESTPLUGIN_BIN")
    if env:
        return Path(env)
    candidates = [BUILD_DIR] + sorted(ROOT.glob("build*"))
    for build in candidates:
        p = build / "tests" / "serveplugin" / "tfsdk-serve-testplugin"
        if p.exists():
            return p
    return None


def sim_bin():
    env = os.environ.get("NIMBO_SIM_BIN")
    return Path(env) if env else BUILD_DIR / "sim" / "nimbo-sim"


def place_binary(source, target):
    """Puts the executable `source` at `target`: a hard link where the two
    share a file system (every workdir would otherwise hold its own copy of
    the provider), a copy elsewhere."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def package(binary, out, docs=None):
    """Packages `binary` into `out` as scripts/package releases it."""
    cmd = [sys.executable, str(ROOT / "scripts" / "package"), str(binary), str(out)]
    if docs:
        cmd += ["--docs", str(docs)]
    subprocess.run(cmd, check=True, capture_output=True, text=True)


class Workdir:
    """A configuration directory, its CLI configuration and its environment."""

    def __init__(self, root, host, plugin, mirror=False, version=MIRROR_VERSION):
        self.root = Path(root)
        self.host = host
        self.plugin = Path(plugin)
        self.path = self.root / "work"
        self.path.mkdir(parents=True, exist_ok=True)
        cli = self.root / "cli.tfrc"
        if mirror:
            mirror_dir = self.root / "mirror"
            target = mirror_dir / host.registry / SOURCE / version / "linux_amd64"
            target.mkdir(parents=True, exist_ok=True)
            place_binary(self.plugin, target / f"{PROVIDER_FILE}_v{version}")
            cli.write_text(
                "provider_installation {\n"
                "  filesystem_mirror {\n"
                f'    path    = "{mirror_dir}"\n'
                f'    include = ["{SOURCE}"]\n'
                "  }\n"
                "}\n"
            )
        else:
            plugins = self.root / "plugins"
            plugins.mkdir(exist_ok=True)
            place_binary(self.plugin, plugins / PROVIDER_FILE)
            # Only dev_overrides: no other installation method, so no registry.
            cli.write_text(
                "provider_installation {\n"
                "  dev_overrides {\n"
                f'    "{SOURCE}" = "{plugins}"\n'
                "  }\n"
                "}\n"
            )
        self.cli_config = cli
        self.env = {k: v for k, v in os.environ.items() if k not in _HOST_VARS_TO_DROP}
        self.env.update(
            {
                "TF_CLI_CONFIG_FILE": str(cli),
                "CHECKPOINT_DISABLE": "1",
                "TF_IN_AUTOMATION": "1",
                "TF_INPUT": "0",
            }
        )

    def write(self, body, name="main.tf", header=True):
        """Writes a configuration file (with the required_providers block)."""
        text = textwrap.dedent(body)
        if header and name == "main.tf":
            text = REQUIRED_PROVIDERS + text
        (self.path / name).write_text(text)
        return self.path / name


def tf(workdir, *args, env=None, check=True, input=None):
    """Runs the host in the workdir; returns the CompletedProcess (text).

    check=True asserts exit status 0; check=False accepts any status. Output
    never contains a host message that marks a provider bug."""
    run_env = dict(workdir.env)
    run_env.update(env or {})
    cmd = [workdir.host.path, *args]
    if args and args[0] in _NO_COLOR_COMMANDS and "-no-color" not in args:
        cmd.append("-no-color")
    proc = subprocess.run(
        cmd,
        cwd=workdir.path,
        env=run_env,
        input=input,
        capture_output=True,
        text=True,
        timeout=COMMAND_TIMEOUT,
    )
    out = proc.stdout + proc.stderr
    for bug in HOST_BUGS:
        assert bug not in out, f"{' '.join(args)}: host reported a provider bug:\n{out}"
    if check:
        assert proc.returncode == 0, f"{' '.join(args)} exited {proc.returncode}:\n{out}"
    return proc


class Sim:
    """A running nimbo-sim; `url` and `api_key` are what the provider uses."""

    def __init__(self, binary, api_key="test-api-key"):
        self.api_key = api_key
        self.proc = subprocess.Popen(
            [str(binary), "--listen", "127.0.0.1:0", "--api-key", api_key],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            err = self.proc.stderr.read()
            self.stop()
            raise RuntimeError(f"nimbo-sim printed no URL: {err}")

    @property
    def env(self):
        return {"NIMBO_API_URL": self.url, "NIMBO_API_KEY": self.api_key}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def unpack_host(xz, cache, sha256):
    """The executable packed in `xz`, unpacked into the directory `cache`
    once (a lock lets parallel test workers share one copy) and checked
    against its published digest, so a test runs exactly that release."""
    cache.mkdir(parents=True, exist_ok=True)
    target = cache / xz.name.removesuffix(".xz")
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not target.exists():
            partial = target.with_name(target.name + ".partial")
            with lzma.open(xz) as src, open(partial, "wb") as dst:
                shutil.copyfileobj(src, dst, 1 << 20)
            digest = hashlib.sha256(partial.read_bytes()).hexdigest()
            if digest != sha256:
                partial.unlink()
                raise AssertionError(f"{xz}: unpacked sha256 {digest}, expected {sha256}")
            partial.chmod(0o755)
            os.replace(partial, target)
    return target


# How the host's plug-in client logs a child's start and end. Releases
# differ in the rest of the line: "path=P pid=N" (go-plugin up to 1.4),
# "plugin=P id=N" (later), "path=P" alone (0.11's); "error=..." follows when
# the child's status was not 0 or it was killed (0.11's logs no status).
_PLUGIN_STARTING = re.compile(r"starting plugin: path=(\S+)")
_PLUGIN_EXITED = re.compile(r"plugin process exited: (?:path|plugin)=(\S+)(.*)$")


def plugin_exit_problems(log, require_start=True):
    """What is wrong with the ends of the plug-in processes of a host log:
    a process started and never reported ended, an end with an error (a
    non-zero status or a kill), or a process the host had to kill because it
    did not exit in time after being asked to; with require_start, also a
    log in which no plug-in started. Empty when every plug-in exited cleanly."""
    problems = []
    started, exited = Counter(), Counter()
    for line in log.splitlines():
        m = _PLUGIN_STARTING.search(line)
        if m:
            started[m.group(1)] += 1
        m = _PLUGIN_EXITED.search(line)
        if m and not line.rstrip().endswith("reattached plugin process exited"):
            exited[m.group(1)] += 1
            if "error=" in m.group(2) or "[ERROR]" in line:
                problems.append(f"exited with an error: {line}")
        if "plugin failed to exit gracefully" in line:
            problems.append(f"killed: {line}")
    if require_start and not started:
        problems.append("no plug-in process started")
    for path, count in started.items():
        if exited[path] != count:
            problems.append(f"{path}: {count} started, {exited[path]} exited")
    return problems
