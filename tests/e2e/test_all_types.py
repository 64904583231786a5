"""Every resource type of the provider in one configuration under the real
host, against nimbo-sim: two servers in a firewall group with rules (one
booting a private ISO), a volume and a reserved IP attached, a private
network, an SSH key, a startup script, a user, a DNS zone with a record
pointing at the server, a snapshot of the server that a bare-metal server
installs from, and a snapshot fetched from a URL; applied once, planned
again (empty), and destroyed, leaving the account empty. The schema the host
reads lists every type with a description.
"""

import json

import pytest

from harness import tf
from servers import LOOKUPS, PROVIDER, apply, assert_empty_plan, fast_api

RESOURCES = {
    "nimbo_bare_metal_server", "nimbo_block_storage", "nimbo_dns_domain", "nimbo_dns_record",
    "nimbo_firewall_group", "nimbo_firewall_rule", "nimbo_iso_private", "nimbo_network",
    "nimbo_reserved_ip", "nimbo_server", "nimbo_snapshot", "nimbo_snapshot_from_url",
    "nimbo_ssh_key", "nimbo_startup_script", "nimbo_user",
}
DATA_SOURCES = {
    "nimbo_account", "nimbo_api_key", "nimbo_application", "nimbo_backup",
    "nimbo_bare_metal_plan", "nimbo_bare_metal_server", "nimbo_block_storage", "nimbo_dns_domain",
    "nimbo_firewall_group", "nimbo_iso_private", "nimbo_iso_public", "nimbo_network", "nimbo_os",
    "nimbo_plan", "nimbo_region", "nimbo_reserved_ip", "nimbo_server", "nimbo_snapshot",
    "nimbo_ssh_key", "nimbo_startup_script", "nimbo_user",
}

EVERYTHING = """
data "nimbo_bare_metal_plan" "quad" {
  filter {
    name   = "cpu_count"
    values = ["4"]
  }
}

resource "nimbo_ssh_key" "ops" {
  name    = "ops"
  ssh_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExampleAllTypesKeyOnly ops@example"
}

resource "nimbo_startup_script" "motd" {
  name   = "motd"
  script = "#!/bin/sh\\necho managed > /etc/motd\\n"
}

resource "nimbo_user" "ops" {
  name     = "Ops"
  email    = "ops@example.com"
  password = "a-long-secret-1"
  acl      = ["provisioning", "dns"]
}

resource "nimbo_firewall_group" "web" {
  description = "web servers"
}

resource "nimbo_firewall_rule" "ssh" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = "0.0.0.0/0"
  from_port         = 22
}

resource "nimbo_firewall_rule" "https6" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = "::/0"
  from_port         = 443
}

resource "nimbo_network" "lan" {
  region_id   = data.nimbo_region.fra.id
  description = "lan"
}

resource "nimbo_snapshot_from_url" "image" {
  url = "https://images.example/all-types/disk.raw"
}

resource "nimbo_iso_private" "rescue" {
  url = "https://images.example/all-types/rescue.iso"
}

resource "nimbo_server" "web" {
  region_id         = data.nimbo_region.fra.id
  plan_id           = data.nimbo_plan.small.id
  os_id             = data.nimbo_os.debian.id
  label             = "web"
  firewall_group_id = nimbo_firewall_group.web.id
  network_ids       = [nimbo_network.lan.id]
  ssh_key_ids       = [nimbo_ssh_key.ops.id]
  script_id         = nimbo_startup_script.motd.id
}

resource "nimbo_server" "rescue" {
  region_id         = data.nimbo_region.fra.id
  plan_id           = data.nimbo_plan.small.id
  iso_id            = nimbo_iso_private.rescue.id
  label             = "rescue"
  firewall_group_id = nimbo_firewall_group.web.id
  network_ids       = [nimbo_network.lan.id]
}

resource "nimbo_bare_metal_server" "db" {
  region_id   = data.nimbo_region.fra.id
  plan_id     = data.nimbo_bare_metal_plan.quad.id
  snapshot_id = nimbo_snapshot.web.id
  label       = "db"
  ssh_key_ids = [nimbo_ssh_key.ops.id]
  script_id   = nimbo_startup_script.motd.id
}

resource "nimbo_block_storage" "data" {
  region_id   = data.nimbo_region.fra.id
  size_gb     = 10
  label       = "data"
  attached_id = nimbo_server.web.id
}

resource "nimbo_reserved_ip" "web" {
  region_id   = data.nimbo_region.fra.id
  ip_type     = "v4"
  label       = "web"
  attached_id = nimbo_server.web.id
}

resource "nimbo_dns_domain" "zone" {
  domain    = "all-types.example"
  server_ip = nimbo_server.web.main_ip
}

resource "nimbo_dns_record" "www" {
  domain = nimbo_dns_domain.zone.id
  name   = "www"
  type   = "A"
  data   = nimbo_server.web.main_ip
}

resource "nimbo_snapshot" "web" {
  vps_id      = nimbo_server.web.id
  description = "web"
}

data "nimbo_server" "web" {
  filter {
    name   = "SUBID"
    values = [nimbo_server.web.id]
  }
}

data "nimbo_bare_metal_server" "db" {
  filter {
    name   = "SUBID"
    values = [nimbo_bare_metal_server.db.id]
  }
}

output "found" {
  value = [data.nimbo_server.web.main_ip, data.nimbo_bare_metal_server.db.label]
}
"""

# Where the simulator lists what an account holds; each must be empty
# ("[]") once everything is destroyed.
ACCOUNT_LISTS = (
    "/v1/server/list", "/v1/baremetal/list", "/v1/firewall/group_list", "/v1/network/list",
    "/v1/block/list", "/v1/reservedip/list", "/v1/sshkey/list", "/v1/startupscript/list",
    "/v1/user/list", "/v1/snapshot/list", "/v1/iso/list", "/v1/dns/list",
)


def test_the_schema_lists_every_type_with_a_description(workdir, sim):
    workdir.write(PROVIDER)
    schemas = json.loads(tf(workdir, "providers", "schema", "-json").stdout)
    (provider,) = schemas["provider_schemas"].values()
    assert set(provider["resource_schemas"]) == RESOURCES
    assert set(provider["data_source_schemas"]) == DATA_SOURCES
    for kind in ("resource_schemas", "data_source_schemas"):
        for name, schema in provider[kind].items():
            assert schema["block"].get("description"), name


def test_every_resource_type_together_then_destroy(workdir, api):
    backups = api.api("GET", "/v1/backup/list")
    workdir.write(PROVIDER + LOOKUPS + EVERYTHING)
    apply(workdir)
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    resources = shown["values"]["root_module"]["resources"]
    managed = {r["address"]: r["values"] for r in resources if r["mode"] == "managed"}
    assert {a.split(".")[0] for a in managed} == RESOURCES
    assert all(v["id"] for v in managed.values())
    web, rescue = managed["nimbo_server.web"], managed["nimbo_server.rescue"]
    group = managed["nimbo_firewall_group.web"]["id"]
    network = managed["nimbo_network.lan"]["id"]
    for s in (web, rescue):
        assert (s["firewall_group_id"], s["network_ids"]) == (group, [network])
        assert (s["status"], s["power_status"]) == ("active", "running")
    assert rescue["iso_id"] == int(managed["nimbo_iso_private.rescue"]["id"])
    assert managed["nimbo_block_storage.data"]["attached_id"] == web["id"]
    assert managed["nimbo_reserved_ip.web"]["attached_id"] == web["id"]
    assert managed["nimbo_dns_domain.zone"]["server_ip"] == web["main_ip"]
    assert managed["nimbo_dns_record.www"]["data"] == web["main_ip"]
    db = managed["nimbo_bare_metal_server.db"]
    assert db["status"] == "active"
    assert db["snapshot_id"] == managed["nimbo_snapshot.web"]["id"]
    assert managed["nimbo_snapshot.web"]["vps_id"] == web["id"]
    # The two images servers install from are complete; the one fetched from
    # a URL is recorded as first listed, without a wait.
    for image in ("nimbo_snapshot.web", "nimbo_iso_private.rescue"):
        assert managed[image]["status"] == "complete", image
    outputs = json.loads(tf(workdir, "output", "-json").stdout)
    assert outputs["found"]["value"] == [web["main_ip"], "db"]

    # The service sees the links the configuration makes.
    (listed_group,) = json.loads(api.api("GET", "/v1/firewall/group_list")).values()
    assert (listed_group["instance_count"], listed_group["rule_count"]) == (2, 2)
    rules = json.loads(api.api("GET", "/v1/firewall/rule_list", FIREWALLGROUPID=group,
                               direction="in", ip_type="v6"))
    assert [r["subnet"] for r in rules.values()] == ["::"]
    assert_empty_plan(workdir)

    tf(workdir, "destroy", "-auto-approve")
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    assert not shown.get("values", {}).get("root_module", {}).get("resources")
    for path in ACCOUNT_LISTS:
        assert api.api("GET", path) == "[]", path
    assert api.api("GET", "/v1/backup/list") == backups


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)
