"""The linux/arm64 build of the provider (build-release-arm64/, or
NIMBO_ARM64_BUILD_DIR), driven from this amd64 machine: the host starts a
small wrapper script, written here at run time, that execs the arm64
executable under qemu-aarch64 (user-mode emulation). The host, nimbo-sim and
the wire are the real ones; only the provider's instructions are emulated.

One round under the host on PATH (mTLS handshake, catalog lookups, a server
created, an empty second plan, destroy) and the protocol-4 round under
Terraform 0.11.14. Then both platforms' packages as the README installs them:
one packed mirror holding both zips, the lock file given the checksums of
both. Skipped when the arm64 build or the emulator is absent.
"""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from harness import ROOT, PROVIDER_FILE, SOURCE, Sim, plugin_exit_problems, sim_bin, tf
from servers import PACE_MS, SimAPI, assert_empty_plan, fast_api, server, state, write
import test_v4
from test_v4 import OldWorkdir, old_host  # noqa: F401 (a fixture)

ARM64_DIR = Path(os.environ.get("NIMBO_ARM64_BUILD_DIR", ROOT / "build-release-arm64"))
EM_AARCH64 = 0xB7


def emulator():
    for name in ("qemu-aarch64-static", "qemu-aarch64"):
        path = shutil.which(name)
        if path:
            return path
    return None


@pytest.fixture(scope="session")
def arm64_provider(tmp_path_factory):
    """The wrapper the host starts in place of the provider."""
    binary = ARM64_DIR / PROVIDER_FILE
    if not binary.exists():
        pytest.skip(f"arm64 provider not built: {binary} (scripts/build release-arm64)")
    qemu = emulator()
    if qemu is None:
        pytest.skip("no qemu-aarch64 to run the arm64 provider (Debian's qemu-user-static)")
    head = binary.read_bytes()[:20]
    assert head[:4] == b"\x7fELF" and int.from_bytes(head[18:20], "little") == EM_AARCH64, \
        f"{binary} is not an arm64 executable"
    wrapper = tmp_path_factory.mktemp("arm64") / PROVIDER_FILE
    # exec: the host's child is the emulator itself, so the host's signals
    # and its wait for the exit reach the provider unchanged.
    wrapper.write_text("#!/bin/sh\n"
                       f'exec {shlex.quote(qemu)} '
                       f'{shlex.quote(str(binary))} "$@"\n')
    wrapper.chmod(0o755)
    return wrapper


def test_round_under_the_host(make_workdir, sim, arm64_provider, tmp_path):
    wd = make_workdir(arm64_provider)
    wd.env.update(sim.env)
    fast_api(wd, sim)
    write(wd, server(body='  os_id = data.nimbo_os.debian.id\n  label = "arm"\n'))

    log = tmp_path / "apply.log"
    tf(wd, "apply", "-auto-approve", env={"TF_LOG": "trace", "TF_LOG_PATH": str(log)})
    text = log.read_text()
    assert "configuring client automatic mTLS" in text
    assert "configuring server automatic mTLS" in text
    assert "using plugin: version=5" in text
    assert plugin_exit_problems(text) == []

    # The catalog lookups placed it; the simulator made it.
    s = state(wd)
    assert s["region_id"] == 9 and s["plan_id"] == 201 and s["os_id"] == 230
    assert s["label"] == "arm" and s["status"] == "active"
    assert_empty_plan(wd)

    tf(wd, "destroy", "-auto-approve")
    assert state(wd) is None


def test_protocol_4_round_under_terraform_0_11(tmp_path, old_host, arm64_provider,  # noqa: F811
                                               monkeypatch):
    binary = sim_bin()
    if not binary.exists():
        pytest.skip(f"nimbo-sim not built: {binary}")
    monkeypatch.setenv("NIMBO_PROVIDER_BIN", str(arm64_provider))
    sim = Sim(binary, api_key=test_v4.API_KEY)
    try:
        SimAPI(sim).configure(pace_ms=PACE_MS, list_order="shuffle")
        old = OldWorkdir(tmp_path, old_host, sim)
        old.write(test_v4.PROVIDER)
        assert "Terraform has been successfully initialized" in old.tf("init").stdout
        old.write(test_v4.server())
        assert "1 to add, 0 to change, 0 to destroy" in old.tf("plan").stdout
        old.apply()
        made = old.resource()
        assert made["attributes"]["plan_id"] == "201" and made["attributes"]["status"] == "active"
        old.assert_empty_plan()
        old.tf("destroy", "-force")
        assert old.addresses() == []
    finally:
        sim.stop()


def test_both_zips_install_from_one_packed_mirror(workdir, sim, arm64_provider, tmp_path):
    version = (ROOT / "VERSION").read_text().strip()
    dist = tmp_path / "dist"
    subprocess.run([sys.executable, str(ROOT / "scripts" / "package"), str(workdir.plugin),
                    str(dist), "--arm64", str(ARM64_DIR / PROVIDER_FILE)],
                   check=True, capture_output=True, text=True)
    zips = {p: f"terraform-provider-nimbo_{version}_{p}.zip" for p in ("linux_amd64", "linux_arm64")}
    sums = dict(reversed(line.split("  ")) for line in
                (dist / f"terraform-provider-nimbo_{version}_SHA256SUMS").read_text().splitlines())
    assert sorted(sums) == sorted([*zips.values(), f"terraform-provider-nimbo_{version}_manifest.json"])
    for platform, name in zips.items():
        assert sums[name] == hashlib.sha256((dist / name).read_bytes()).hexdigest()
        with zipfile.ZipFile(dist / name) as z:
            assert z.namelist() == [f"terraform-provider-nimbo_v{version}"], platform
    with zipfile.ZipFile(dist / zips["linux_arm64"]) as z:
        assert z.read(z.namelist()[0]) == (ARM64_DIR / PROVIDER_FILE).read_bytes()

    # The README's packed layout: both zips side by side.
    mirror = workdir.root / "mirror"
    target = mirror / workdir.host.registry / SOURCE
    target.mkdir(parents=True)
    for name in zips.values():
        shutil.copy2(dist / name, target / name)
    workdir.cli_config.write_text(
        "provider_installation {\n"
        "  filesystem_mirror {\n"
        f'    path    = "{mirror}"\n'
        f'    include = ["{SOURCE}"]\n'
        "  }\n"
        "}\n")
    workdir.write('data "nimbo_region" "fra" {\n  filter {\n    name   = "regioncode"\n'
                  '    values = ["FRA"]\n  }\n}\n')
    tf(workdir, "providers", "lock", "-platform=linux_amd64", "-platform=linux_arm64",
       f"-fs-mirror={mirror}")
    lock = (workdir.path / ".terraform.lock.hcl").read_text()
    # One package hash per platform: a machine of either platform installs
    # against this lock file.
    assert len(set(re.findall(r'"(h1:[^"]+)"', lock))) == 2, lock
    init = tf(workdir, "init", "-input=false")
    assert "Incomplete lock file information" not in init.stdout + init.stderr
    tf(workdir, "plan", "-input=false")
