"""The provider under an old host that speaks only plug-in protocol 4: the
real Terraform 0.11.14 from ../shared/hosts (or NIMBO_TF011_XZ), unpacked
once per test session into its temporary directory, against nimbo-sim, with
0.11 configuration syntax. Skipped when the host file is absent.

The old host finds the plug-in offline in terraform.d/plugins/linux_amd64/
under a versioned name, and `init` records its digest.
"""

import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from harness import (COMMAND_TIMEOUT, HOSTS_DIR, MIRROR_VERSION, OLD_HOST_BUGS, Sim, place_binary,
                     provider_bin, sim_bin, unpack_host)
from servers import PACE_MS, SPEEDUP, SimAPI, one_line

HOST_XZ = Path(os.environ.get("NIMBO_TF011_XZ", HOSTS_DIR / "terraform-0.11.14.xz"))
HOST_SHA256 = "123a04dc48b02117d773198e5801da07c31e419ce86dac7ef88f6954e98969f0"

# Commands that take -no-color and -input.
_NO_COLOR = {"init", "validate", "plan", "apply", "destroy", "refresh", "import", "show"}
_INPUT = {"init", "plan", "apply", "destroy", "refresh", "import"}

API_KEY = "v4-secret-api-key-0123456789abcdef"

PROVIDER = """
provider "nimbo" {
  rate_limit = 1
}
"""

LOOKUPS = """
data "nimbo_region" "fra" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

data "nimbo_plan" "small" {
  filter {
    name   = "VPSPLANID"
    values = ["%s"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}
"""


def server(plan="201", body='  label = "one"\n'):
    return (PROVIDER + LOOKUPS % plan + 'resource "nimbo_server" "web" {\n'
            '  region_id = "${data.nimbo_region.fra.id}"\n'
            '  plan_id   = "${data.nimbo_plan.small.id}"\n'
            '  os_id     = "${data.nimbo_os.debian.id}"\n' + body + "}\n")


@pytest.fixture(scope="session")
def old_host(host_cache):
    if not HOST_XZ.exists():
        pytest.skip(f"no Terraform 0.11 host: {HOST_XZ} is absent (set NIMBO_TF011_XZ)")
    return unpack_host(HOST_XZ, host_cache, HOST_SHA256)


class OldWorkdir:
    """A 0.11 working directory with the provider as a local plug-in."""

    def __init__(self, root, host, sim):
        self.host = host
        self.path = root / "work"
        plugins = self.path / "terraform.d" / "plugins" / "linux_amd64"
        plugins.mkdir(parents=True)
        plugin = provider_bin()
        if not plugin.exists():
            pytest.skip(f"provider binary not built: {plugin}")
        place_binary(plugin, plugins / f"terraform-provider-nimbo_v{MIRROR_VERSION}_x4")
        home = root / "home"
        home.mkdir()
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TF_")}
        self.env.update({
            "HOME": str(home),  # no user plug-in directory or CLI configuration of the caller
            "CHECKPOINT_DISABLE": "1",
            "TF_IN_AUTOMATION": "1",
            "NIMBO_API_URL": sim.url,
            "NIMBO_API_KEY": sim.api_key,
            "NIMBO_TEST_WAIT_SPEEDUP": SPEEDUP,
        })

    def write(self, text):
        (self.path / "main.tf").write_text(text)

    def tf(self, *args, check=True, env=None):
        # The old command line wants flags before positional arguments.
        cmd = [str(self.host), args[0]]
        if args[0] in _NO_COLOR:
            cmd.append("-no-color")
        if args[0] in _INPUT:
            cmd.append("-input=false")
        cmd += args[1:]
        run_env = dict(self.env, **(env or {}))
        proc = subprocess.run(cmd, cwd=self.path, env=run_env, capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT)
        out = proc.stdout + proc.stderr
        for bug in OLD_HOST_BUGS:
            assert bug not in out, f"{' '.join(args)}: the old host reported:\n{out}"
        if check:
            assert proc.returncode == 0, f"{' '.join(args)} exited {proc.returncode}:\n{out}"
        return proc

    def apply(self):
        return self.tf("apply", "-auto-approve")

    def plan_exit(self):
        return self.tf("plan", "-detailed-exitcode", check=False)

    def assert_empty_plan(self):
        proc = self.plan_exit()
        assert proc.returncode == 0, f"the plan is not empty:\n{proc.stdout}{proc.stderr}"

    def addresses(self):
        path = self.path / "terraform.tfstate"
        if not path.exists():
            return []
        return sorted(json.loads(path.read_text())["modules"][0]["resources"])

    def resource(self, address="nimbo_server.web"):
        """The stored instance (id, attributes, tainted) or None."""
        path = self.path / "terraform.tfstate"
        if not path.exists():
            return None
        state = json.loads(path.read_text())
        r = state["modules"][0]["resources"].get(address)
        return r and r["primary"]


@pytest.fixture
def sim():
    binary = sim_bin()
    if not binary.exists():
        pytest.skip(f"nimbo-sim not built: {binary}")
    s = Sim(binary, api_key=API_KEY)
    yield s
    s.stop()


@pytest.fixture
def old(tmp_path, old_host, sim):
    wd = OldWorkdir(tmp_path, old_host, sim)
    wd.write(PROVIDER)
    assert "Terraform has been successfully initialized" in wd.tf("init").stdout
    return wd


@pytest.fixture
def api(sim):
    s = SimAPI(sim)
    s.configure(pace_ms=PACE_MS, list_order="shuffle")
    return s


def server_posts(api, since=0):
    return [r["path"] for r in api.requests()[since:]
            if r["method"] == "POST" and r["path"].startswith("/v1/server/")]


def test_server_create_update_replace_destroy(old, api):
    old.write(server())
    proc = old.tf("plan")
    assert "1 to add, 0 to change, 0 to destroy" in proc.stdout
    old.apply()
    first = old.resource()
    assert first["attributes"]["label"] == "one" and first["attributes"]["plan_id"] == "201"
    assert first["attributes"]["status"] == "active" and not first["tainted"]
    old.assert_empty_plan()

    # A label edit is an in-place update that calls only what it changes.
    old.write(server(body='  label = "two"\n'))
    assert "0 to add, 1 to change, 0 to destroy" in old.tf("plan").stdout
    before = len(api.requests())
    old.apply()
    assert server_posts(api, before) == ["/v1/server/label_set"]
    assert old.resource()["id"] == first["id"]
    old.assert_empty_plan()

    # Another plan replaces the server.
    old.write(server(plan="202", body='  label = "two"\n'))
    proc = old.tf("plan")
    assert "1 to add, 0 to change, 1 to destroy" in proc.stdout
    assert "(forces new resource)" in proc.stdout
    old.apply()
    second = old.resource()
    assert second["id"] != first["id"] and second["attributes"]["plan_id"] == "202"
    old.assert_empty_plan()

    old.tf("destroy", "-force")
    assert old.resource() is None
    listed = json.loads(api.api("GET", "/v1/server/list"))
    assert listed in ([], {})


def test_import_then_an_empty_plan(old, api):
    created = json.loads(api.api("POST", "/v1/server/create", DCID="9", VPSPLANID="201",
                                 OSID="230", label="imported", tag="blue"))
    sid = created["SUBID"]
    old.write(server(body='  tag = "blue"\n'))
    old.tf("import", "nimbo_server.web", sid)
    s = old.resource()
    assert s["id"] == sid and s["attributes"]["tag"] == "blue"
    assert s["attributes"]["region_id"] == "9" and s["attributes"]["os_id"] == "230"
    old.assert_empty_plan()


def test_failing_create_leaves_the_server_tainted(old, api):
    api.configure(pace_ms=10**9)  # never becomes active: the wait times out
    old.write(server())
    proc = old.tf("apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert "timeout while waiting for state to become 'active'" in one_line(proc.stderr)
    s = old.resource()
    assert s is not None and s["id"] and s["tainted"]
    proc = old.tf("plan")
    assert "(tainted)" in proc.stdout and "1 to add, 0 to change, 1 to destroy" in proc.stdout


@pytest.mark.parametrize(
    "body,message",
    [
        ('  app_id = 1\n  iso_id = 24\n',
         "Too many options have been selected : [app_id iso_id] : please select one"),
        ('  os_id = 230\n  snapshot_id = "5f0e"\n', "Please do not set snapshot_id with os_id"),
        ('  label = "no source"\n', "Error occurred while getting your intended os type"),
    ],
    ids=["two-sources", "os-with-snapshot", "no-source"],
)
def test_install_source_messages(old, api, body, message):
    old.write(PROVIDER + LOOKUPS % "201" + 'resource "nimbo_server" "web" {\n'
              '  region_id = "${data.nimbo_region.fra.id}"\n'
              '  plan_id   = "${data.nimbo_plan.small.id}"\n' + body + "}\n")
    proc = old.tf("validate", check=False)
    assert proc.returncode == 1 and message in one_line(proc.stderr)
    proc = old.tf("apply", "-auto-approve", check=False)
    assert proc.returncode == 1 and message in one_line(proc.stderr)
    assert not server_posts(api)
    assert old.resource() is None


def test_trace_log_shows_no_api_key(old, api, tmp_path):
    old.write(server())
    log = tmp_path / "trace.log"
    proc = old.tf("apply", "-auto-approve", env={"TF_LOG": "TRACE", "TF_LOG_PATH": str(log)})
    text = log.read_text(errors="replace") + proc.stdout + proc.stderr
    assert "plugin.terraform-provider-nimbo" in text  # the provider's own lines are there
    assert API_KEY not in text


# One round (apply, empty plan, destroy) per type, in 0.11 syntax. A data
# source of an API object reads the object the same configuration creates.
def lookup_of(type_name, field, value):
    return (f'data "{type_name}" "found" {{\n  filter {{\n    name   = "{field}"\n'
            f'    values = ["{value}"]\n  }}\n}}\n')


ROUNDS = [
    pytest.param('data "nimbo_account" "a" {}\n', ["data.nimbo_account.a"], id="account"),
    pytest.param('data "nimbo_api_key" "k" {}\n', ["data.nimbo_api_key.k"], id="api_key"),
    pytest.param(lookup_of("nimbo_application", "short_name", "docker"),
                 ["data.nimbo_application.found"], id="application"),
    pytest.param(lookup_of("nimbo_backup", "status", "complete"), ["data.nimbo_backup.found"],
                 id="backup"),
    pytest.param(lookup_of("nimbo_bare_metal_plan", "METALPLANID", "100"),
                 ["data.nimbo_bare_metal_plan.found"], id="bare_metal_plan"),
    pytest.param(LOOKUPS % "201", ["data.nimbo_os.debian", "data.nimbo_plan.small",
                                   "data.nimbo_region.fra"], id="os-plan-region"),
    pytest.param(LOOKUPS % "201" + 'resource "nimbo_server" "web" {\n'
                 '  region_id = "${data.nimbo_region.fra.id}"\n'
                 '  plan_id   = "${data.nimbo_plan.small.id}"\n'
                 '  os_id     = "${data.nimbo_os.debian.id}"\n'
                 '  tag       = "t"\n  hostname = "h"\n}\n', ["nimbo_server.web"], id="server"),
    pytest.param('resource "nimbo_block_storage" "data" {\n  region_id = 9\n  size_gb = 10\n'
                 '  label = "db"\n}\n'
                 + lookup_of("nimbo_block_storage", "label", "${nimbo_block_storage.data.label}"),
                 ["nimbo_block_storage.data", "data.nimbo_block_storage.found"],
                 id="block_storage"),
    pytest.param('resource "nimbo_network" "net" {\n  region_id = "9"\n'
                 '  description = "lan"\n  cidr_block = "10.1.2.0/24"\n}\n'
                 + lookup_of("nimbo_network", "description",
                             "${nimbo_network.net.description}"),
                 ["nimbo_network.net", "data.nimbo_network.found"], id="network"),
    pytest.param('resource "nimbo_reserved_ip" "ip" {\n  region_id = 9\n  ip_type = "v4"\n'
                 '  label = "front"\n}\n'
                 + lookup_of("nimbo_reserved_ip", "label", "${nimbo_reserved_ip.ip.label}"),
                 ["nimbo_reserved_ip.ip", "data.nimbo_reserved_ip.found"], id="reserved_ip"),
    pytest.param('resource "nimbo_firewall_group" "web" {\n  description = "web servers"\n}\n'
                 'resource "nimbo_firewall_rule" "ssh" {\n'
                 '  firewall_group_id = "${nimbo_firewall_group.web.id}"\n'
                 '  protocol = "tcp"\n  network = "10.0.0.0/8"\n  from_port = 22\n'
                 '  notes = "ssh"\n}\n'
                 + lookup_of("nimbo_firewall_group", "description",
                             "${nimbo_firewall_group.web.description}"),
                 ["nimbo_firewall_group.web", "nimbo_firewall_rule.ssh",
                  "data.nimbo_firewall_group.found"], id="firewall"),
    pytest.param(LOOKUPS % "201" + lookup_of("nimbo_bare_metal_plan", "cpu_count", "4")
                 + 'resource "nimbo_bare_metal_server" "db" {\n'
                 '  region_id = "${data.nimbo_region.fra.id}"\n'
                 '  plan_id   = "${data.nimbo_bare_metal_plan.found.id}"\n'
                 '  os_id     = "${data.nimbo_os.debian.id}"\n  tag = "metal-tag"\n}\n'
                 + lookup_of("nimbo_bare_metal_server", "tag",
                             "${nimbo_bare_metal_server.db.tag}"),
                 ["nimbo_bare_metal_server.db", "data.nimbo_bare_metal_server.found"],
                 id="bare_metal_server"),
    pytest.param(LOOKUPS % "201" + 'resource "nimbo_server" "web" {\n'
                 '  region_id = "${data.nimbo_region.fra.id}"\n'
                 '  plan_id   = "${data.nimbo_plan.small.id}"\n'
                 '  os_id     = "${data.nimbo_os.debian.id}"\n  label = "web-lookup"\n}\n'
                 + lookup_of("nimbo_server", "label", "${nimbo_server.web.label}"),
                 ["nimbo_server.web", "data.nimbo_server.found"], id="server-lookup"),
    pytest.param('resource "nimbo_dns_domain" "zone" {\n  domain    = "example.test"\n'
                 '  server_ip = "192.0.2.10"\n}\n'
                 'resource "nimbo_dns_record" "mx" {\n  domain = "${nimbo_dns_domain.zone.id}"\n'
                 '  name = ""\n  type = "MX"\n  data = "mail.example.test"\n  priority = 10\n}\n'
                 + 'data "nimbo_dns_domain" "found" {\n'
                 '  domain = "${nimbo_dns_domain.zone.domain}"\n}\n',
                 ["nimbo_dns_domain.zone", "nimbo_dns_record.mx", "data.nimbo_dns_domain.found"],
                 id="dns"),
    pytest.param('resource "nimbo_ssh_key" "laptop" {\n  name = "laptop"\n'
                 '  ssh_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyAlaptop a@laptop"\n}\n'
                 'resource "nimbo_startup_script" "boot" {\n  name = "boot"\n'
                 '  script = "#!/bin/sh\\necho hi\\n"\n}\n'
                 'resource "nimbo_user" "ops" {\n  name = "Ann"\n  email = "ann@example.com"\n'
                 '  password = "Pa55 w&rd=e2e%!"\n  acl = ["dns", "support"]\n}\n'
                 + lookup_of("nimbo_ssh_key", "name", "${nimbo_ssh_key.laptop.name}")
                 + lookup_of("nimbo_startup_script", "name", "${nimbo_startup_script.boot.name}")
                 + lookup_of("nimbo_user", "email", "${nimbo_user.ops.email}"),
                 ["nimbo_ssh_key.laptop", "nimbo_startup_script.boot", "nimbo_user.ops",
                  "data.nimbo_ssh_key.found", "data.nimbo_startup_script.found",
                  "data.nimbo_user.found"], id="keys"),
    pytest.param(LOOKUPS % "201" + 'resource "nimbo_server" "web" {\n'
                 '  region_id = "${data.nimbo_region.fra.id}"\n'
                 '  plan_id   = "${data.nimbo_plan.small.id}"\n'
                 '  os_id     = "${data.nimbo_os.debian.id}"\n}\n'
                 'resource "nimbo_snapshot" "golden" {\n  vps_id = "${nimbo_server.web.id}"\n'
                 '  description = "golden"\n}\n'
                 'resource "nimbo_snapshot_from_url" "img" {\n'
                 '  url = "https://images.example/disk.raw"\n}\n'
                 'resource "nimbo_iso_private" "rescue" {\n'
                 '  url = "https://images.example/rescue/boot.iso"\n}\n'
                 + lookup_of("nimbo_snapshot", "description",
                             "${nimbo_snapshot.golden.description}")
                 + lookup_of("nimbo_iso_private", "filename", "${nimbo_iso_private.rescue.filename}")
                 + lookup_of("nimbo_iso_public", "name", "Memory Test 6 x64"),
                 ["nimbo_snapshot.golden", "nimbo_snapshot_from_url.img", "nimbo_iso_private.rescue",
                  "data.nimbo_snapshot.found", "data.nimbo_iso_private.found",
                  "data.nimbo_iso_public.found"], id="images"),
]


def import_id(address, stored):
    """What `terraform import` takes: the stored ID, joined to its parent's
    where the ID names the object only within the parent."""
    parent = {"nimbo_dns_record": "domain",
              "nimbo_firewall_rule": "firewall_group_id"}.get(address.split(".")[0])
    return f"{stored['attributes'][parent]}:{stored['id']}" if parent else stored["id"]


def plan_summary(stdout):
    """(add, change, destroy) of a plan's summary line."""
    m = re.search(r"Plan: (\d+) to add, (\d+) to change, (\d+) to destroy", stdout)
    assert m, stdout
    return tuple(int(x) for x in m.groups())


@pytest.mark.parametrize("config,addresses", ROUNDS)
def test_every_type_applies_plans_empty_imports_and_destroys(old, api, config, addresses):
    old.write(PROVIDER + config)
    old.apply()
    for address in addresses:
        assert old.resource(address) and old.resource(address)["id"], address
    old.assert_empty_plan()

    # Every resource imported into a fresh state: the plan replaces nothing
    # (what the service does not report, such as a password, is set in
    # place once), and after its apply the plan is empty again.
    created = {a: old.resource(a) for a in old.addresses() if not a.startswith("data.")}
    if created:
        (old.path / "terraform.tfstate").rename(old.path / "created.tfstate")
        for address, stored in created.items():
            old.tf("import", address, import_id(address, stored))
            assert old.resource(address)["id"] == stored["id"], address
        proc = old.plan_exit()
        assert proc.returncode in (0, 2), proc.stdout + proc.stderr
        if proc.returncode == 2:
            add, _, destroy = plan_summary(proc.stdout)
            assert (add, destroy) == (0, 0), proc.stdout
            old.apply()
            old.assert_empty_plan()
    old.tf("destroy", "-force")
    for address in addresses:
        assert old.resource(address) is None, address
