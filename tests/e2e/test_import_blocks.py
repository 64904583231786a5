"""Every resource type adopted with an `import` block and a configuration
the host writes itself (`terraform plan -generate-config-out`), under the
real host, against nimbo-sim: the object is made outside any configuration
(straight through the simulator's API), the generated file validates as it
is (a user's password, which cannot be read back, is the one thing filled
in), the plan with it replaces nothing and changes in place only what
cannot be read back, the apply imports, and the next plan is empty.

Composite IDs (a firewall rule's "group:number", a DNS record's
"domain:id") and the install sources of both server kinds are covered.
"""

import json
import re
import time

import pytest

from harness import tf
from servers import PROVIDER, apply, assert_empty_plan, changed_attributes, fast_api, plan_changes

KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyImportBlock ib@laptop"
PASSWORD = "filled-in-Secret-9"
# No host command takes this long; it only turns a stuck install into a failure.
INSTALL_DEADLINE_S = 120


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def post(api, path, **fields):
    return json.loads(api.api("POST", path, **fields))


def wait_for(what, ready):
    """Polls `ready` (which returns a value or None) until it has a value."""
    deadline = time.monotonic() + INSTALL_DEADLINE_S
    while True:
        value = ready()
        if value is not None:
            return value
        assert time.monotonic() < deadline, f"{what} never became ready"
        time.sleep(0.05)


def running(api, path, sid):
    """Waits until the simulator reports the server installed (and, for a
    virtual server, running)."""
    def ready():
        s = json.loads(api.api("GET", path, SUBID=sid))
        done = s.get("status") == "active" and s.get("power_status", "running") == "running"
        return sid if done else None
    return wait_for(f"{path} {sid}", ready)


def server(api, **source):
    sid = str(post(api, "/v1/server/create", DCID="9", VPSPLANID="201", tag="blue", **source)["SUBID"])
    return running(api, "/v1/server/list", sid)


def metal(api, **source):
    sid = str(post(api, "/v1/baremetal/create", DCID="9", METALPLANID="100", label="db",
                   tag="blue", **source)["SUBID"])
    return running(api, "/v1/baremetal/list", sid)


def snapshot(api):
    sid = server(api, OSID="230")
    return post(api, "/v1/snapshot/create", SUBID=sid, description="golden")["SNAPSHOTID"]


def iso(api):
    iso_id = str(post(api, "/v1/iso/create_from_url",
                      url="https://images.example/rescue.iso")["ISOID"])

    def complete():
        listed = json.loads(api.api("GET", "/v1/iso/list"))
        return iso_id if listed.get(iso_id, {}).get("status") == "complete" else None
    return wait_for(f"ISO {iso_id}", complete)


def firewall_rule(api):
    group = post(api, "/v1/firewall/group_create", description="web")["FIREWALLGROUPID"]
    number = post(api, "/v1/firewall/rule_create", FIREWALLGROUPID=group, direction="in",
                  protocol="tcp", subnet="2001:db8::", subnet_size="32", ip_type="v6",
                  port="8000:8080", notes="range")["rulenumber"]
    return f"{group}:{number}"


def dns_domain(api):
    post_text(api, "/v1/dns/create_domain", domain="example.test", serverip="192.0.2.10")
    return "example.test"


def dns_record(api):
    dns_domain(api)
    post_text(api, "/v1/dns/create_record", domain="example.test", type="MX", name="mail",
              data="mx.example.test", ttl="600", priority="10")
    records = json.loads(api.api("GET", "/v1/dns/records", domain="example.test"))
    (mx,) = [r for r in records if r["type"] == "MX"]
    return f"example.test:{mx['RECORDID']}"


def post_text(api, path, **fields):
    return api.api("POST", path, **fields)


def attached_volume(api):
    sid = server(api, OSID="230")
    vid = str(post(api, "/v1/block/create", DCID="9", size_gb="20", label="data")["SUBID"])
    post_text(api, "/v1/block/attach", SUBID=vid, attach_to_SUBID=sid)
    return vid


def attached_ip(api):
    sid = server(api, OSID="230")
    rid = str(post(api, "/v1/reservedip/create", DCID="9", ip_type="v4", label="front")["SUBID"])
    subnet = json.loads(api.api("GET", "/v1/reservedip/list"))[rid]["subnet"]
    post_text(api, "/v1/reservedip/attach", ip_address=subnet, attach_SUBID=sid)
    return rid


# type, case name, how the object is made (returns the import ID), the
# attributes its first plan may change in place (those that cannot be read
# back and that the generated file had to be given).
CASES = [
    ("nimbo_server", "os", lambda api: server(api, OSID="230", label="web"), ()),
    ("nimbo_server", "application", lambda api: server(api, OSID="186", APPID="1"), ()),
    ("nimbo_server", "iso", lambda api: server(api, OSID="159", ISOID=iso(api)), ()),
    ("nimbo_bare_metal_server", "os", lambda api: metal(api, OSID="230"), ()),
    ("nimbo_bare_metal_server", "application", lambda api: metal(api, OSID="186", APPID="2"), ()),
    ("nimbo_block_storage", "attached", attached_volume, ()),
    ("nimbo_dns_domain", "zone", dns_domain, ()),
    ("nimbo_dns_record", "mx", dns_record, ()),
    ("nimbo_firewall_group", "group",
     lambda api: post(api, "/v1/firewall/group_create", description="web")["FIREWALLGROUPID"], ()),
    ("nimbo_firewall_rule", "v6 range", firewall_rule, ()),
    ("nimbo_iso_private", "from url", iso, ()),
    ("nimbo_network", "with subnet",
     lambda api: post(api, "/v1/network/create", DCID="9", description="lan",
                      v4_subnet="10.1.2.0", v4_subnet_mask="24")["NETWORKID"], ()),
    ("nimbo_reserved_ip", "attached", attached_ip, ()),
    ("nimbo_snapshot", "of a server", snapshot, ()),
    ("nimbo_snapshot_from_url", "from url",
     lambda api: post(api, "/v1/snapshot/create_from_url",
                      url="https://images.example/disk.raw")["SNAPSHOTID"], ()),
    ("nimbo_ssh_key", "key",
     lambda api: post(api, "/v1/sshkey/create", name="laptop", ssh_key=KEY)["SSHKEYID"], ()),
    ("nimbo_startup_script", "pxe",
     lambda api: str(post(api, "/v1/startupscript/create", name="chain", type="pxe",
                          script="#!ipxe\nchain http://boot.example/\n")["SCRIPTID"]), ()),
    ("nimbo_user", "with rights",
     lambda api: post(api, "/v1/user/create", email="ann@example.com", name="Ann",
                      password="old-password", api_enabled="yes",
                      **{"acls[]": ["dns", "billing"]})["USERID"], ("password",)),
]

# The user's password is required and cannot be read back: the generated
# file leaves it null, and validation names it.
NEEDS_PASSWORD = "exactly one of `password` and `password_wo` must be set"


def fill_in_password(text):
    """The generated user with its (stored) password filled in."""
    filled, count = re.subn(r"(?m)^(\s*password\s*=\s*)null.*$", rf'\g<1>"{PASSWORD}"', text)
    assert count == 1, text
    return filled


def test_every_type_is_covered():
    from test_all_types import RESOURCES

    assert {c[0] for c in CASES} == RESOURCES


@pytest.mark.parametrize("type_name,make,in_place", [
    pytest.param(t, make, in_place, id=f"{t}-{name}") for t, name, make, in_place in CASES])
def test_generated_configuration_validates_and_replaces_nothing(workdir, api, type_name, make,
                                                                in_place):
    import_id = make(api)
    address = f"{type_name}.adopted"
    workdir.write(PROVIDER + f'import {{\n  to = {address}\n  id = "{import_id}"\n}}\n')
    proc = tf(workdir, "plan", "-generate-config-out=generated.tf", check=False)
    out = proc.stdout + proc.stderr
    generated = workdir.path / "generated.tf"
    assert generated.exists(), out
    text = generated.read_text()
    assert f'resource "{type_name}" "adopted"' in text, text
    # A write-only argument is never generated with a value.
    assert set(re.findall(r"(?m)^\s*\w+_wo\s*=\s*(\S+)", text)) <= {"null"}, text
    if "password" in in_place:
        assert proc.returncode == 1 and NEEDS_PASSWORD in " ".join(out.split()), out
        generated.write_text(fill_in_password(text))
    else:
        assert proc.returncode == 0, out

    tf(workdir, "validate")
    (change,) = plan_changes(workdir)
    assert change["address"] == address
    assert change["change"].get("importing", {}).get("id") == import_id, change
    actions = change["change"]["actions"]
    assert actions == (["update"] if in_place else ["no-op"]), (actions, text)
    assert changed_attributes(change) == sorted(in_place), (change, text)

    apply(workdir)
    assert_empty_plan(workdir)
