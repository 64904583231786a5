#!/usr/bin/env python3
"""Runs examples/quickstart/ against a local nimbo-sim with the provider of build/.

    scripts/demo             start nimbo-sim (if not running), apply, show the outputs
    scripts/demo --destroy   destroy what the demo created and stop nimbo-sim

It builds nothing itself (scripts/demo builds build/ first). Everything it
writes goes under build/demo/: the simulator's state file, its API key (mode
0600, never printed), its log, the CLI configuration that hands the provider
to Terraform with dev_overrides, a working copy of the example with the
Terraform state, and env.sh, which sets what running terraform there by hand
needs. Nothing reaches the network: the simulator listens on
127.0.0.1, and with dev_overrides Terraform needs no `init`.
"""

import argparse
import json
import os
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("NIMBO_BUILD_DIR", ROOT / "build")).resolve()
DEMO = BUILD / "demo"
EXAMPLE = ROOT / "examples" / "quickstart"
PROVIDER = BUILD / "terraform-provider-nimbo"
SIM = BUILD / "sim" / "nimbo-sim"
# Length of each install step of a simulated server; the provider's own waits
# (10 s before the first look, then at least 3 s between looks) set the pace.
SIM_PACE_MS = "1000"


def say(text):
    print(f"demo: {text}", flush=True)


def fail(text):
    print(f"demo: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def terraform_bin():
    tf = os.environ.get("TF_BIN") or shutil.which("terraform") or shutil.which("tofu")
    if not tf:
        fail("Terraform is not on PATH (or set TF_BIN); install Terraform 1.x and try again")
    return tf


def api_key():
    """The demo's own key, made once and kept private in build/demo/."""
    path = DEMO / "api-key"
    if not path.exists():
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(secrets.token_hex(16))
    return path.read_text().strip()


def sim_alive(url):
    try:
        with urllib.request.urlopen(url + "/sim/health", timeout=2) as resp:
            return resp.status == 200
    except OSError:
        return False


def running_sim():
    """The URL of the demo's simulator if it is still up, else None."""
    url_file = DEMO / "sim.url"
    if url_file.exists():
        url = url_file.read_text().strip()
        if sim_alive(url):
            return url
    return None


def start_sim():
    url = running_sim()
    if url:
        say(f"nimbo-sim is already running at {url}")
        return url
    if not SIM.exists():
        fail(f"{SIM} is missing: run scripts/demo (it builds build/ first)")
    key_file = DEMO / "api-key"
    api_key()
    log = open(DEMO / "sim.log", "a")
    out_file = DEMO / "sim.out"
    out = open(out_file, "w")
    proc = subprocess.Popen(
        [
            str(SIM),
            "--listen", "127.0.0.1:0",
            "--api-key-file", str(key_file),
            "--state-file", str(DEMO / "sim-state.json"),
            "--pace-ms", SIM_PACE_MS,
        ],
        stdin=subprocess.DEVNULL,
        stdout=out,
        stderr=log,
        start_new_session=True,  # keeps running after this script, until --destroy
    )
    # The first line of its output is the base URL.
    url = ""
    for _ in range(300):
        text = out_file.read_text()
        if "\n" in text:
            url = text.split("\n", 1)[0].strip()
            break
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    if not url:
        fail(f"nimbo-sim did not start; see {DEMO / 'sim.log'}")
    (DEMO / "sim.url").write_text(url + "\n")
    (DEMO / "sim.pid").write_text(f"{proc.pid}\n")
    say(f"started nimbo-sim at {url} (state in {DEMO / 'sim-state.json'})")
    return url


def stop_sim():
    pid_file = DEMO / "sim.pid"
    if not pid_file.exists():
        say("nimbo-sim is not running")
        return
    pid = int(pid_file.read_text())
    # Only signal the process if it is still the simulator this demo started.
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
    except OSError:
        cmdline = b""
    if cmdline == str(SIM).encode():
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not Path(f"/proc/{pid}").exists():
                break
            time.sleep(0.1)
        say("stopped nimbo-sim")
    else:
        say("nimbo-sim was not running")
    pid_file.unlink(missing_ok=True)
    (DEMO / "sim.url").unlink(missing_ok=True)


def workdir():
    """A working copy of the example, with a CLI configuration of its own."""
    work = DEMO / "work"
    work.mkdir(parents=True, exist_ok=True)
    for tf_file in EXAMPLE.glob("*.tf"):
        shutil.copy2(tf_file, work / tf_file.name)
    cli = DEMO / "cli.tfrc"
    # Only dev_overrides: Terraform takes the provider from build/ and never
    # asks a registry for it.
    cli.write_text(
        "provider_installation {\n"
        "  dev_overrides {\n"
        f'    "nimbo/nimbo" = "{BUILD}"\n'
        "  }\n"
        "}\n"
    )
    return work, cli


def write_env_file(cli, url):
    """build/demo/env.sh: what a shell needs to run terraform in the demo's
    working directory by hand (the key is read from its file, not copied)."""
    path = DEMO / "env.sh"
    path.write_text(
        "# Sourced by a shell: runs terraform by hand against the demo's nimbo-sim.\n"
        f"export TF_CLI_CONFIG_FILE={shlex.quote(str(cli))}\n"
        f"export NIMBO_API_URL={shlex.quote(url)}\n"
        f"export NIMBO_API_KEY=\"$(cat {shlex.quote(str(DEMO / 'api-key'))})\"\n"
        "export CHECKPOINT_DISABLE=1\n"
    )
    return path


def explain_by_hand(work, env_file):
    say(f"Terraform's working directory is {work} (its state: {work / 'terraform.tfstate'}); "
        f"nimbo-sim keeps its state in {DEMO / 'sim-state.json'}")
    say("to run terraform there by hand (no `terraform init` needed: the CLI configuration "
        "hands Terraform the provider of build/ through dev_overrides):")
    print(f"    cd {shlex.quote(str(work))} && . {shlex.quote(str(env_file))} && terraform plan",
          flush=True)


def has_resources(work):
    """Whether the demo's Terraform state still holds objects."""
    try:
        state = json.loads((work / "terraform.tfstate").read_text())
    except (OSError, ValueError):
        return False
    return bool(state.get("resources"))


def terraform(work, env, *args):
    say("terraform " + " ".join(args))
    proc = subprocess.run([terraform_bin(), *args], cwd=work, env=env)
    if proc.returncode != 0:
        fail(f"terraform {args[0]} failed (exit status {proc.returncode})")


def main():
    parser = argparse.ArgumentParser(
        prog="scripts/demo",
        description="Builds the provider and nimbo-sim into build/ (the first build takes a few "
                    "minutes), starts nimbo-sim and applies examples/quickstart/ against it. "
                    "Everything the demo writes is under build/demo/.")
    parser.add_argument("--destroy", action="store_true",
                        help="destroy the demo's server and stop nimbo-sim")
    args = parser.parse_args()

    if not PROVIDER.exists():
        fail(f"{PROVIDER} is missing: run scripts/demo (it builds build/ first)")
    DEMO.mkdir(parents=True, exist_ok=True)
    work, cli = workdir()

    if args.destroy and not running_sim():
        if has_resources(work):
            say("nimbo-sim is not running; starting it to destroy what the demo created")
        else:
            say("nothing to destroy")
            return
    url = start_sim()

    env = dict(os.environ)
    for name in ("TF_CLI_ARGS", "TF_WORKSPACE", "TF_DATA_DIR", "TF_REATTACH_PROVIDERS"):
        env.pop(name, None)
    env.update({
        "TF_CLI_CONFIG_FILE": str(cli),
        "CHECKPOINT_DISABLE": "1",
        "TF_IN_AUTOMATION": "1",
        "TF_INPUT": "0",
        "NIMBO_API_URL": url,
        "NIMBO_API_KEY": api_key(),
    })

    if args.destroy:
        terraform(work, env, "destroy", "-auto-approve")
        stop_sim()
        return

    say("skipping `terraform init`: with dev_overrides the provider comes straight from "
        f"{BUILD}")
    if not has_resources(work):
        say("creating the server waits for it like against the real service: about 20 s")
    # The apply ends by printing the outputs.
    terraform(work, env, "apply", "-auto-approve")
    explain_by_hand(work, write_env_file(cli, url))
    say(f"done; nimbo-sim keeps running at {url}. Remove everything with: scripts/demo --destroy")


if __name__ == "__main__":
    main()
