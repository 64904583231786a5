"""The provider under every host release it supports: one table of releases
(Terraform 0.11 to 1.11, OpenTofu 1.6 and 1.7), each installing the provider
the way that release finds it offline, each running one representative
configuration written in its own syntax against nimbo-sim.

The older releases come packed from ../shared/hosts (or NIMBO_HOSTS_DIR) and
are unpacked once per test session into its temporary directory; Terraform
1.11 is the one on PATH. A release whose file is absent is skipped with the
reason. Every release is its own parametrised test, so parallel workers
spread them.

Per release, the round trip: init, apply, an empty second plan, a change in
place, the import of two resources into a fresh state with a plan that
replaces nothing, destroy; every host command runs with a TRACE log, and no
log shows an inconsistency the host reported or let pass, an API key, or a
plug-in process that did not end cleanly.
"""

import json
import os
import re
import shutil
import subprocess
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import (COMMAND_TIMEOUT, HOST_BUGS, HOSTS_DIR, LOG_BUGS, MIRROR_VERSION,
                     OLD_HOST_BUGS, PROVIDER_FILE, REQUIRED_PROVIDERS, SOURCE, Sim, package,
                     place_binary, plugin_exit_problems, provider_bin, sim_bin, unpack_host)
from servers import PACE_MS, SPEEDUP, SimAPI

API_KEY = "compat-secret-api-key-0123456789abcdef"

# How a release is handed the provider:
# - legacy:      terraform.d/plugins/linux_amd64/ in the working directory, a
#                versioned name (0.11 and 0.12; "_x4" marks protocol 4);
# - implied:     the implied local mirror terraform.d/plugins/HOST/nimbo/nimbo/
#                VERSION/linux_amd64/ in the working directory (0.13 on);
# - mirror:      a filesystem_mirror of the CLI configuration, unpacked layout;
# - packed:      a filesystem_mirror holding the release zip of scripts/package;
# - dev:         dev_overrides (no init: plan and apply use the binary as it is).
LEGACY, IMPLIED, MIRROR, PACKED, DEV = "legacy", "implied", "mirror", "packed", "dev"


@dataclass(frozen=True)
class Release:
    id: str
    xz: str | None  # file in the hosts directory; None: the host on PATH
    sha256: str | None
    command: str  # "terraform" or "tofu"
    protocol: int
    installs: tuple  # the first runs the round trip; every one runs the install test
    syntax: str = "0.12"  # "0.11": interpolation only; otherwise expressions
    lock_file: bool = True  # init writes .terraform.lock.hcl (0.14 on)
    data_depends_on: bool = False  # reads a data source as soon as its arguments are known
    import_blocks: bool = False  # `import` blocks and plan -generate-config-out (1.5 on)

    @property
    def registry(self):
        return "registry.opentofu.org" if self.command == "tofu" else "registry.terraform.io"


RELEASES = [
    Release("terraform-0.11.14", "terraform-0.11.14.xz",
            "123a04dc48b02117d773198e5801da07c31e419ce86dac7ef88f6954e98969f0", "terraform",
            protocol=4, installs=(LEGACY,), syntax="0.11", lock_file=False),
    Release("terraform-0.12.31", "terraform-0.12.31.xz",
            "7d07b7994d98f8440c183b7e0bfde7e78abbab409d571a65a1a92042e9b23bd3", "terraform",
            protocol=5, installs=(LEGACY,), lock_file=False),
    Release("terraform-0.13.7", "terraform-0.13.7.xz",
            "ed7be2e5055ac0bfc87a9774c28e5dfd108bf528313a6e2e1aac48f6df64756f", "terraform",
            protocol=5, installs=(IMPLIED, MIRROR), lock_file=False, data_depends_on=True),
    Release("terraform-1.0.11", "terraform-1.0.11.xz",
            "b291d710fb04b2dadb5e90655efd1d58f75e066c85bde75ca483055d7f162e04", "terraform",
            protocol=5, installs=(MIRROR, IMPLIED, DEV)),
    Release("terraform-1.5.7", "terraform-1.5.7.xz",
            "dce71c65a57838d4138b3c6bc1dcecbee28e9f89996039bad4eb53da8d1067ec", "terraform",
            protocol=5, installs=(PACKED, IMPLIED, MIRROR, DEV), import_blocks=True),
    Release("terraform-1.11", None, None, "terraform", protocol=5, installs=(PACKED, DEV, MIRROR),
            import_blocks=True),
    Release("tofu-1.6.0", "tofu-1.6.0.xz",
            "5402de66838a3cbc040ef18b1a8c1a0383ce307d6e8aacb068ec90cc3384fdbc", "tofu",
            protocol=5, installs=(IMPLIED, MIRROR, DEV)),
    Release("tofu-1.7.5", "tofu-1.7.5.xz",
            "d441383074d1ebdc6c372569bd278aac4d5928eb3d09b83720fdd980680b6ecc", "tofu",
            protocol=5, installs=(MIRROR, IMPLIED, PACKED, DEV), import_blocks=True),
]


def host_binary(release, cache):
    """The release's executable, or a skip naming what is missing."""
    if release.xz is None:
        path = shutil.which(release.command)
        if path is None:
            pytest.skip(f"{release.id}: no {release.command} on PATH")
        out = subprocess.run([path, "version"], capture_output=True, text=True,
                             env=dict(os.environ, CHECKPOINT_DISABLE="1")).stdout
        first = (out.splitlines() or [""])[0]
        # The row names a release: another one on PATH is not what it promises.
        if not first.startswith(f"Terraform v{release.id.split('-')[1]}."):
            pytest.skip(f"{release.id}: {release.command} on PATH is {first!r}")
        return Path(path)
    xz = HOSTS_DIR / release.xz
    if not xz.exists():
        pytest.skip(f"{release.id}: {xz} is absent (set NIMBO_HOSTS_DIR)")
    return unpack_host(xz, cache, release.sha256)


# ---------------------------------------------------------------- the host


class ReleaseWorkdir:
    """A working directory for one release: the provider installed the
    release's way, a CLI configuration and a home of its own, a TRACE log
    per command."""

    def __init__(self, root, release, binary, install, sim):
        self.root = Path(root)
        self.release = release
        self.binary = binary
        self.install = install
        self.path = self.root / "work"
        self.logs = self.root / "logs"
        self.path.mkdir(parents=True)
        self.logs.mkdir()
        home = self.root / "home"
        home.mkdir()
        self.cli_config = self.root / "cli.tfrc"
        self.cli_config.write_text(self._install_provider())
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TF_")}
        self.env.update({
            "HOME": str(home),  # no plug-ins or CLI configuration of the caller
            "TF_CLI_CONFIG_FILE": str(self.cli_config),
            "CHECKPOINT_DISABLE": "1",
            "TF_IN_AUTOMATION": "1",
            "NIMBO_API_URL": sim.url,
            "NIMBO_API_KEY": sim.api_key,
            "NIMBO_TEST_WAIT_SPEEDUP": SPEEDUP,
        })
        self.count = 0

    def _install_provider(self):
        """Puts the provider where the release looks; returns the CLI configuration."""
        plugin = provider_bin()
        if not plugin.exists():
            pytest.skip(f"provider binary not built: {plugin}")
        name = f"{PROVIDER_FILE}_v{MIRROR_VERSION}"
        registry = self.release.registry
        if self.install == LEGACY:
            target = self.path / "terraform.d" / "plugins" / "linux_amd64"
            suffix = "_x4" if self.release.protocol == 4 else ""
            target.mkdir(parents=True)
            place_binary(plugin, target / (name + suffix))
            return ""
        if self.install in (IMPLIED, MIRROR):
            base = self.path / "terraform.d" / "plugins" if self.install == IMPLIED \
                else self.root / "mirror"
            target = base / registry / SOURCE / MIRROR_VERSION / "linux_amd64"
            target.mkdir(parents=True)
            place_binary(plugin, target / name)
            if self.install == IMPLIED:
                return ""
            return mirror_config(base)
        if self.install == PACKED:
            dist = self.root / "dist"
            package(plugin, dist)
            target = self.root / "mirror" / registry / SOURCE
            target.mkdir(parents=True)
            zip_name = f"{PROVIDER_FILE}_{MIRROR_VERSION}_linux_amd64.zip"
            shutil.copy2(dist / zip_name, target / zip_name)
            return mirror_config(self.root / "mirror")
        assert self.install == DEV, self.install
        plugins = self.root / "plugins"
        plugins.mkdir()
        place_binary(plugin, plugins / PROVIDER_FILE)
        return ("provider_installation {\n  dev_overrides {\n"
                f'    "{SOURCE}" = "{plugins}"\n  }}\n}}\n')

    def write(self, text, name="main.tf"):
        (self.path / name).write_text(text)

    def tf(self, *args, check=True):
        """Runs the release; flags go before positional arguments (0.11 wants
        them there), output never shows a host message that marks a bug."""
        command, rest = args[0], list(args[1:])
        flags = [a for a in rest if a.startswith("-")]
        positional = [a for a in rest if not a.startswith("-")]
        if command not in ("output", "version", "providers"):
            flags += ["-no-color"]
        if command in ("init", "plan", "apply", "destroy", "import"):
            flags += ["-input=false"]
        self.count += 1
        log = self.logs / f"{self.count:02d}-{command}.log"
        env = dict(self.env, TF_LOG="TRACE", TF_LOG_PATH=str(log))
        proc = subprocess.run([str(self.binary), command, *flags, *positional], cwd=self.path,
                              env=env, capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
        out = proc.stdout + proc.stderr
        for bug in HOST_BUGS + OLD_HOST_BUGS + LOG_BUGS:
            assert bug not in out, f"{' '.join(args)}: the host reported:\n{out}"
        if check:
            assert proc.returncode == 0, f"{' '.join(args)} exited {proc.returncode}:\n{out}"
        return proc

    def init(self):
        if self.install != DEV:
            proc = self.tf("init")
            assert "successfully initialized" in proc.stdout, proc.stdout

    def apply(self):
        return self.tf("apply", "-auto-approve")

    def destroy(self):
        # 0.11 names the flag -force; later releases -auto-approve.
        return self.tf("destroy", "-force" if self.release.syntax == "0.11" else "-auto-approve")

    def plan_exit(self):
        return self.tf("plan", "-detailed-exitcode", check=False)

    def assert_empty_plan(self):
        proc = self.plan_exit()
        assert proc.returncode == 0, f"the plan is not empty:\n{proc.stdout}{proc.stderr}"

    def plan_counts(self, *extra):
        """(import, add, change, destroy) of a plan that has changes."""
        proc = self.tf("plan", *extra)
        return counts_of(proc.stdout)

    def resources(self):
        """Address -> attributes of every object in state (0.11's format or the later one)."""
        path = self.path / "terraform.tfstate"
        if not path.exists():
            return {}
        state = json.loads(path.read_text())
        found = {}
        if state.get("version") == 3:
            for address, r in state["modules"][0]["resources"].items():
                found[address] = r["primary"]["attributes"]
            return found
        for r in state.get("resources", []):
            prefix = "data." if r["mode"] == "data" else ""
            for inst in r["instances"]:
                found[f"{prefix}{r['type']}.{r['name']}"] = inst["attributes"]
        return found

    def log(self, command):
        """The TRACE log of the first run of `command`."""
        return next(p for p in sorted(self.logs.iterdir())
                    if p.stem.split("-", 1)[1] == command).read_text(errors="replace")

    def log_problems(self, secret):
        """What the TRACE logs of every command run so far show that they must not."""
        problems = []
        for log in sorted(self.logs.iterdir()):
            text = log.read_text(errors="replace")
            for bug in LOG_BUGS:
                problems += [f"{log.name}: {line}" for line in text.splitlines() if bug in line]
            if secret in text:
                problems.append(f"{log.name}: the API key is in the log")
            # init and output need no plug-in (some releases start one anyway).
            required = log.stem.split("-", 1)[1] in ("plan", "apply", "destroy", "import")
            problems += [f"{log.name}: {p}" for p in plugin_exit_problems(text, required)]
        return problems


def mirror_config(path):
    return ("provider_installation {\n  filesystem_mirror {\n"
            f'    path    = "{path}"\n    include = ["{SOURCE}"]\n  }}\n}}\n')


_COUNTS = re.compile(r"Plan: (?:(\d+) to import, )?(\d+) to add, (\d+) to change, (\d+) to destroy")


def counts_of(stdout):
    m = _COUNTS.search(stdout)
    assert m, f"no plan summary in:\n{stdout}"
    return tuple(int(x or 0) for x in m.groups())


# ----------------------------------------------------- the configurations

KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyCompatLaptop a@laptop"


def header(release):
    # 0.11 knows no required_providers; 0.12 reads it and warns about the
    # source, which names what every later release installs.
    if release.syntax == "0.11":
        return ""
    return REQUIRED_PROVIDERS + "\n"


def ref(release, expr):
    """A reference in the release's syntax: "${...}" in 0.11, bare later."""
    return f'"${{{expr}}}"' if release.syntax == "0.11" else expr


def lookup(name, type_name, field, value):
    return textwrap.dedent(f"""\
        data "{type_name}" "{name}" {{
          filter {{
            name   = "{field}"
            values = [{value}]
          }}
        }}
        """)


def catalog(release):
    return ('provider "nimbo" {\n  rate_limit = 1\n}\n\n'
            + lookup("fra", "nimbo_region", "regioncode", '"FRA"')
            + lookup("small", "nimbo_plan", "VPSPLANID", '"201"')
            + lookup("debian", "nimbo_os", "name", '"Debian 12 x64"'))


def server_block(release, label, ssh_key_id, script_id, group_id):
    r = lambda e: ref(release, e)  # noqa: E731
    return textwrap.dedent(f"""\
        resource "nimbo_server" "web" {{
          region_id         = {r("data.nimbo_region.fra.id")}
          plan_id           = {r("data.nimbo_plan.small.id")}
          os_id             = {r("data.nimbo_os.debian.id")}
          label             = "{label}"
          ssh_key_ids       = [{ssh_key_id}]
          script_id         = {script_id}
          firewall_group_id = {group_id}
        }}
        """)


def record_block(release, domain, ttl):
    return textwrap.dedent(f"""\
        resource "nimbo_dns_record" "www" {{
          domain = {domain}
          name   = "www"
          type   = "A"
          data   = "192.0.2.20"
          ttl    = {ttl}
        }}
        """)


def representative(release, changed=False):
    """Catalog lookups, a server with an SSH key and a startup script in a
    firewall group with a rule, a volume attached to it, a DNS zone with a
    record, and a lookup of the group the configuration creates; `changed`
    edits four of them in place."""
    r = lambda e: ref(release, e)  # noqa: E731
    suffix = "-2" if changed else ""
    depends = "  depends_on = [nimbo_firewall_group.web]\n" if release.data_depends_on else ""
    group_lookup = lookup("group", "nimbo_firewall_group", "description",
                          r("nimbo_firewall_group.web.description"))
    group_lookup = group_lookup[:-2] + depends + "}\n"
    return (header(release) + catalog(release) + textwrap.dedent(f"""
        resource "nimbo_ssh_key" "laptop" {{
          name    = "laptop{suffix}"
          ssh_key = "{KEY}"
        }}

        resource "nimbo_startup_script" "boot" {{
          name   = "boot"
          script = "#!/bin/sh\\necho hi\\n"
        }}

        resource "nimbo_firewall_group" "web" {{
          description = "web servers"
        }}

        resource "nimbo_firewall_rule" "ssh" {{
          firewall_group_id = {r("nimbo_firewall_group.web.id")}
          protocol          = "tcp"
          network           = "10.0.0.0/8"
          from_port         = 22
          notes             = "ssh"
        }}

        resource "nimbo_block_storage" "data" {{
          region_id   = {r("data.nimbo_region.fra.id")}
          size_gb     = 10
          label       = "data{suffix}"
          attached_id = {r("nimbo_server.web.id")}
        }}

        resource "nimbo_dns_domain" "zone" {{
          domain    = "example.test"
          server_ip = "192.0.2.10"
        }}

        """)
        + server_block(release, "web" + suffix, r("nimbo_ssh_key.laptop.id"),
                       r("nimbo_startup_script.boot.id"), r("nimbo_firewall_group.web.id"))
        + "\n" + record_block(release, r("nimbo_dns_domain.zone.id"), 600 if changed else 300)
        + "\n" + group_lookup
        + f'\noutput "group" {{\n  value = {r("data.nimbo_firewall_group.group.id")}\n}}\n')


def imported(release, resources):
    """The server and the DNS record alone, their references written out as
    the IDs the first working directory created."""
    attrs = resources["nimbo_server.web"]
    if release.syntax == "0.11":
        key_id = attrs["ssh_key_ids.0"]
    else:
        key_id = attrs["ssh_key_ids"][0]
    return (header(release) + catalog(release) + "\n"
            + server_block(release, "web-2", f'"{key_id}"', f'"{attrs["script_id"]}"',
                           f'"{attrs["firewall_group_id"]}"')
            + "\n" + record_block(release, '"example.test"', 600))


# ------------------------------------------------------------------ tests


@pytest.fixture
def sim():
    binary = sim_bin()
    if not binary.exists():
        pytest.skip(f"nimbo-sim not built: {binary}")
    s = Sim(binary, api_key=API_KEY)
    SimAPI(s).configure(pace_ms=PACE_MS, list_order="shuffle")
    yield s
    s.stop()


@pytest.fixture
def make_release_workdir(tmp_path, host_cache, sim):
    count = [0]

    def make(release, install):
        binary = host_binary(release, host_cache)
        count[0] += 1
        return ReleaseWorkdir(tmp_path / f"wd{count[0]}", release, binary, install, sim)

    return make


MANAGED = ["nimbo_ssh_key.laptop", "nimbo_startup_script.boot", "nimbo_firewall_group.web",
           "nimbo_firewall_rule.ssh", "nimbo_server.web", "nimbo_block_storage.data",
           "nimbo_dns_domain.zone", "nimbo_dns_record.www"]


@pytest.mark.parametrize("release", RELEASES, ids=lambda r: r.id)
def test_round_trip(make_release_workdir, sim, release):
    wd = make_release_workdir(release, release.installs[0])
    wd.write(representative(release))
    wd.init()
    assert wd.plan_counts() == (0, len(MANAGED), 0, 0)
    wd.apply()
    first = wd.resources()
    for address in MANAGED + ["data.nimbo_firewall_group.group"]:
        assert first.get(address, {}).get("id"), address
    assert first["nimbo_block_storage.data"]["attached_id"] == first["nimbo_server.web"]["id"]
    assert (first["data.nimbo_firewall_group.group"]["id"]
            == first["nimbo_firewall_group.web"]["id"])
    if release.protocol == 5:
        assert "using plugin: version=5" in wd.log("apply")
    wd.assert_empty_plan()

    # The SSH key's name, the volume's label, the server's label and the
    # record's TTL change in place; nothing is replaced.
    wd.write(representative(release, changed=True))
    assert wd.plan_counts() == (0, 0, 4, 0)
    wd.apply()
    after = wd.resources()
    assert {a: after[a]["id"] for a in MANAGED} == {a: first[a]["id"] for a in MANAGED}
    assert after["nimbo_server.web"]["label"] == "web-2"
    wd.assert_empty_plan()

    # Two resources imported into a fresh state: the plan replaces nothing
    # (the server's label is not read back, so it is set in place once).
    fresh = make_release_workdir(release, release.installs[0])
    fresh.write(imported(release, after))
    fresh.init()
    fresh.tf("import", "nimbo_server.web", after["nimbo_server.web"]["id"])
    record = after["nimbo_dns_record.www"]["id"]
    fresh.tf("import", "nimbo_dns_record.www", f"example.test:{record}")
    adopted = fresh.resources()
    assert adopted["nimbo_server.web"]["id"] == after["nimbo_server.web"]["id"]
    assert adopted["nimbo_dns_record.www"]["ttl"] in ("600", 600)
    assert fresh.plan_counts() == (0, 0, 1, 0)
    fresh.apply()
    fresh.assert_empty_plan()
    assert not fresh.log_problems(API_KEY), "\n".join(fresh.log_problems(API_KEY))

    wd.destroy()
    assert not [a for a in wd.resources() if not a.startswith("data.")]
    assert json.loads(SimAPI(sim).api("GET", "/v1/server/list")) in ([], {})
    problems = wd.log_problems(API_KEY)
    assert not problems, "\n".join(problems)


INSTALLS = [pytest.param(r, i, id=f"{r.id}-{i}") for r in RELEASES for i in r.installs]


@pytest.mark.parametrize("release,install", INSTALLS)
def test_install(make_release_workdir, release, install):
    wd = make_release_workdir(release, install)
    region = ref(release, "data.nimbo_region.fra.id")
    wd.write(header(release) + catalog(release) + f'\noutput "region" {{\n  value = {region}\n}}\n')
    wd.init()
    if install != DEV and release.lock_file:
        lock = (wd.path / ".terraform.lock.hcl").read_text()
        assert f'provider "{release.registry}/{SOURCE}"' in lock
        assert f'version = "{MIRROR_VERSION}"' in lock
        assert '"h1:' in lock
    wd.apply()
    out = wd.tf("output", "region").stdout.strip()
    assert out.strip('"') == "9", out
    wd.assert_empty_plan()
    problems = wd.log_problems(API_KEY)
    assert not problems, "\n".join(problems)


IMPORT_BLOCKS = [pytest.param(r, id=r.id) for r in RELEASES if r.import_blocks]


@pytest.mark.parametrize("release", IMPORT_BLOCKS)
def test_import_block_generates_the_configuration(make_release_workdir, sim, release):
    created = json.loads(SimAPI(sim).api("POST", "/v1/server/create", DCID="9", VPSPLANID="201",
                                         OSID="230", label="adopted", tag="blue"))
    sid = created["SUBID"]
    wd = make_release_workdir(release, release.installs[0])
    wd.write(header(release) + 'provider "nimbo" {\n  rate_limit = 1\n}\n\n'
             f'import {{\n  to = nimbo_server.web\n  id = "{sid}"\n}}\n')
    wd.init()
    proc = wd.tf("plan", "-generate-config-out=generated.tf", check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    generated = (wd.path / "generated.tf").read_text()
    assert 'resource "nimbo_server" "web"' in generated
    assert wd.plan_counts() == (1, 0, 0, 0)
    wd.apply()
    assert wd.resources()["nimbo_server.web"]["id"] == sid
    assert wd.resources()["nimbo_server.web"]["tag"] == "blue"
    wd.assert_empty_plan()
    problems = wd.log_problems(API_KEY)
    assert not problems, "\n".join(problems)
