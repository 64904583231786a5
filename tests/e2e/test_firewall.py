"""nimbo_firewall_group, nimbo_firewall_rule and the nimbo_firewall_group
data source under the real host, against nimbo-sim.

Every apply and import is followed by a plan that must be empty. The
simulator lists groups and rules in a new order on every reply.
"""

import json
import re

import pytest

from harness import tf
from servers import (PROVIDER, apply, assert_empty_plan, fast_api, one_line, plan_changes,
                     server, state, write)

GROUP = """
resource "nimbo_firewall_group" "web" {
  description = "%s"
}
"""

# A tcp port range whose network has host bits set, an icmp rule and an
# IPv6 rule.
RULES = """
resource "nimbo_firewall_rule" "web" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = "10.0.0.5/24"
  from_port         = %d
  to_port           = %d
  notes             = "web"
}

resource "nimbo_firewall_rule" "ping" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "icmp"
  network           = "0.0.0.0/0"
}

resource "nimbo_firewall_rule" "dns6" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "udp"
  network           = "2001:DB8::/32"
  from_port         = 53
}
"""


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def configure(workdir, description="web", ports=(8000, 9000), extra=""):
    workdir.write(PROVIDER + GROUP % description + RULES % ports + extra)


def actions(changes):
    return {c["address"]: c["change"]["actions"] for c in changes}


def rules_of(api, group, ip_type):
    body = api.api("GET", "/v1/firewall/rule_list", FIREWALLGROUPID=group, direction="in",
                   ip_type=ip_type)
    return {} if body == "[]" else json.loads(body)


def posts(api, path, since=0):
    return [r["form"] for r in api.requests()[since:]
            if r["method"] == "POST" and r["path"] == path]


def test_group_and_rules_from_create_to_destroy(workdir, api):
    configure(workdir)
    apply(workdir)
    group = state(workdir, "nimbo_firewall_group.web")
    web = state(workdir, "nimbo_firewall_rule.web")
    ping = state(workdir, "nimbo_firewall_rule.ping")
    dns6 = state(workdir, "nimbo_firewall_rule.dns6")
    assert group["description"] == "web" and group["max_rule_count"] == 50
    # The configured text stays although the service lists the masked network.
    assert (web["network"], web["ip_type"], web["from_port"], web["to_port"]) == \
        ("10.0.0.5/24", "v4", 8000, 9000)
    assert (ping["ip_type"], ping["from_port"], ping["to_port"]) == ("v4", None, None)
    assert (dns6["network"], dns6["ip_type"], dns6["from_port"]) == ("2001:DB8::/32", "v6", 53)
    assert len({web["id"], ping["id"], dns6["id"]}) == 3

    forms = {f["protocol"][0]: f for f in posts(api, "/v1/firewall/rule_create")}
    assert forms["tcp"]["subnet"] == ["10.0.0.0"] and forms["tcp"]["subnet_size"] == ["24"]
    assert forms["tcp"]["port"] == ["8000:9000"] and forms["tcp"]["notes"] == ["web"]
    assert "port" not in forms["icmp"] and "notes" not in forms["icmp"]
    assert forms["udp"]["subnet"] == ["2001:db8::"] and forms["udp"]["ip_type"] == ["v6"]
    listed = rules_of(api, group["id"], "v4")[web["id"]]
    assert (listed["subnet"], listed["port"]) == ("10.0.0.0", "8000 - 9000")
    # The rule count follows on the next refresh, without a planned change.
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_firewall_group.web")["rule_count"] == 3

    # A port range change replaces that rule alone.
    configure(workdir, ports=(8000, 8080))
    changes = actions(plan_changes(workdir))
    assert changes == {
        "nimbo_firewall_group.web": ["no-op"],
        "nimbo_firewall_rule.web": ["delete", "create"],
        "nimbo_firewall_rule.ping": ["no-op"],
        "nimbo_firewall_rule.dns6": ["no-op"],
    }
    before = len(api.requests())
    apply(workdir)
    assert [f["rulenumber"] for f in posts(api, "/v1/firewall/rule_delete", before)] == \
        [[web["id"]]]
    replaced = state(workdir, "nimbo_firewall_rule.web")
    assert replaced["id"] != web["id"] and replaced["to_port"] == 8080
    assert_empty_plan(workdir)

    # A description change is made in place; only date_modified may change with it.
    configure(workdir, description="web servers", ports=(8000, 8080))
    changes = plan_changes(workdir)
    assert [a for a, c in actions(changes).items() if c != ["no-op"]] == \
        ["nimbo_firewall_group.web"]
    change = next(c for c in changes if c["address"] == "nimbo_firewall_group.web")
    assert change["change"]["actions"] == ["update"]
    assert sorted(k for k, v in change["change"]["after_unknown"].items() if v) == \
        ["date_modified"]
    apply(workdir)
    assert state(workdir, "nimbo_firewall_group.web")["description"] == "web servers"
    assert_empty_plan(workdir)

    # A rule deleted behind the provider's back is planned again.
    api.api("POST", "/v1/firewall/rule_delete", FIREWALLGROUPID=group["id"],
            rulenumber=ping["id"])
    assert actions(plan_changes(workdir))["nimbo_firewall_rule.ping"] == ["create"]
    apply(workdir)
    assert_empty_plan(workdir)

    # A group deleted behind the provider's back takes its rules along: all
    # are planned again.
    api.api("POST", "/v1/firewall/group_delete", FIREWALLGROUPID=group["id"])
    changes = actions(plan_changes(workdir))
    assert {a: c for a, c in changes.items() if a.startswith("nimbo_")} == {
        "nimbo_firewall_group.web": ["create"],
        "nimbo_firewall_rule.web": ["create"],
        "nimbo_firewall_rule.ping": ["create"],
        "nimbo_firewall_rule.dns6": ["create"],
    }
    apply(workdir)
    assert_empty_plan(workdir)

    # The data source finds the group by its description.
    configure(workdir, description="web servers", ports=(8000, 8080), extra="""
data "nimbo_firewall_group" "found" {
  filter {
    name   = "description"
    values = ["web servers"]
  }
}

output "found" {
  value = [data.nimbo_firewall_group.found.id, data.nimbo_firewall_group.found.rule_count]
}
""")
    apply(workdir)
    found = json.loads(tf(workdir, "output", "-json", "found").stdout)
    assert found == [state(workdir, "nimbo_firewall_group.web")["id"], 3]

    tf(workdir, "destroy", "-auto-approve")
    assert api.api("GET", "/v1/firewall/group_list") == "[]"


def test_server_joins_the_group_and_leaves_it(workdir, api):
    def configure_server(group_ref):
        write(workdir, GROUP % "servers" +
              server(body=f"  os_id = data.nimbo_os.debian.id\n  firewall_group_id = {group_ref}\n"))

    configure_server("nimbo_firewall_group.web.id")
    apply(workdir)
    group_id = state(workdir, "nimbo_firewall_group.web")["id"]
    assert state(workdir)["firewall_group_id"] == group_id
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_firewall_group.web")["instance_count"] == 1

    # "0" is the service's "no group".
    configure_server('"0"')
    changes = actions(plan_changes(workdir))
    assert changes["nimbo_server.web"] == ["update"]
    assert changes["nimbo_firewall_group.web"] == ["no-op"]
    apply(workdir)
    sid = state(workdir)["id"]
    listed = json.loads(api.api("GET", "/v1/server/list", SUBID=sid))
    assert listed["FIREWALLGROUPID"] == "0"
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_firewall_group.web")["instance_count"] == 0

    # An empty ID says the same: no group, and no change on every later plan.
    configure_server('""')
    apply(workdir)
    assert state(workdir)["firewall_group_id"] == ""
    assert_empty_plan(workdir)


CHECKED = """
resource "nimbo_firewall_group" "web" {}

resource "nimbo_firewall_rule" "bare_address" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "icmp"
  network           = "10.0.0.5"
}

resource "nimbo_firewall_rule" "upper_case" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "TCP"
  network           = "10.0.0.0/8"
  from_port         = 22
}

resource "nimbo_firewall_rule" "no_port" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "udp"
  network           = "10.0.0.0/8"
  to_port           = 53
}
"""

# Address, the configuration line the host quotes, message.
REFUSED = [
    ('nimbo_firewall_rule.bare_address', 'network =',
     'Error parsing "cidr_block" for firewall rule: invalid CIDR address: 10.0.0.5'),
    ('nimbo_firewall_rule.upper_case', 'protocol =', '"TCP" is required to be all lowercase'),
    # from_port is not in the configuration: the host shows the block.
    ('nimbo_firewall_rule.no_port', 'resource "nimbo_firewall_rule" "no_port" {',
     '"udp" requires at requires at least from_port or from_port and to_port'),
]


def test_rule_checks_fail_validate_and_plan_and_apply_before_any_request(workdir, api):
    workdir.write(PROVIDER + CHECKED)
    for command in (["validate"], ["plan"]):
        proc = tf(workdir, *command, check=False)
        assert proc.returncode == 1, command
        out = one_line(proc.stdout + proc.stderr)
        for address, line, message in REFUSED:
            # Shown on the attribute: the host quotes its line of the configuration.
            name = address.split(".")[1]
            shown = (re.escape(f"Error: {message} with {address}, on main.tf line ") +
                     r"\d+" + re.escape(f', in resource "nimbo_firewall_rule" "{name}": ') +
                     r"\d+: " + re.escape(line))
            assert re.search(shown, out), (command, message, out)
        # Nothing was asked of the service.
        assert not [r for r in api.requests() if r["path"].startswith("/v1/firewall/")]

    # A network only known at apply passes the plan and is refused by the
    # create, before the rule is sent.
    workdir.write(PROVIDER + """
resource "nimbo_firewall_group" "web" {}

resource "terraform_data" "address" {
  input = "10.0.0.5"
}

resource "nimbo_firewall_rule" "late" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = terraform_data.address.output
  from_port         = 22
}
""")
    tf(workdir, "validate")
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ('Error parsing "cidr_block" for firewall rule: invalid CIDR address: 10.0.0.5'
            in one_line(proc.stderr))
    assert posts(api, "/v1/firewall/rule_create") == []


def test_import_group_and_rules_by_group_and_number(workdir, api):
    group = json.loads(api.api("POST", "/v1/firewall/group_create",
                               description="imported"))["FIREWALLGROUPID"]

    def rule(**fields):
        body = api.api("POST", "/v1/firewall/rule_create", FIREWALLGROUPID=group,
                       direction="in", **fields)
        return str(json.loads(body)["rulenumber"])

    ssh = rule(protocol="tcp", subnet="192.0.2.0", subnet_size="24", ip_type="v4",
               port="22", notes="ssh")
    dns6 = rule(protocol="udp", subnet="2001:db8::", subnet_size="32", ip_type="v6",
                port="53")
    workdir.write(PROVIDER + """
resource "nimbo_firewall_group" "web" {
  description = "imported"
}

resource "nimbo_firewall_rule" "ssh" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = "192.0.2.0/24"
  from_port         = 22
  notes             = "ssh"
}

resource "nimbo_firewall_rule" "dns6" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "udp"
  network           = "2001:DB8::7/32"
  from_port         = 53
}
""")
    tf(workdir, "import", "nimbo_firewall_group.web", group)
    assert_empty_plan_for(workdir, "nimbo_firewall_group.web")

    # A bare rule number names no group: the import finds nothing to read.
    proc = tf(workdir, "import", "nimbo_firewall_rule.ssh", ssh, check=False)
    assert proc.returncode == 1
    assert "Error getting firewall rule : Firewall group not found" in one_line(proc.stderr)

    tf(workdir, "import", "nimbo_firewall_rule.ssh", f"{group}:{ssh}")
    tf(workdir, "import", "nimbo_firewall_rule.dns6", f"{group}:{dns6}")
    imported = state(workdir, "nimbo_firewall_rule.dns6")
    assert (imported["id"], imported["firewall_group_id"], imported["ip_type"]) == \
        (dns6, group, "v6")
    assert state(workdir, "nimbo_firewall_rule.ssh")["id"] == ssh
    # The service lists "2001:db8::/32"; the configuration's spelling of the
    # same network is adopted in place, never a replacement, with no request.
    changes = actions(plan_changes(workdir))
    assert changes["nimbo_firewall_rule.dns6"] == ["update"], changes
    assert changes["nimbo_firewall_rule.ssh"] == ["no-op"], changes
    before = len(api.requests())
    apply(workdir)
    assert all(r["method"] == "GET" for r in api.requests()[before:])
    assert state(workdir, "nimbo_firewall_rule.dns6")["network"] == "2001:DB8::7/32"
    assert_empty_plan(workdir)


def assert_empty_plan_for(workdir, address):
    """Only `address` is in state: it plans no change (the others are created)."""
    changes = actions(plan_changes(workdir))
    assert changes[address] == ["no-op"], changes


PORTLESS = """
resource "nimbo_firewall_rule" "ping" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "icmp"
  network           = "0.0.0.0/0"
  from_port         = 8
}

resource "nimbo_firewall_rule" "tunnel" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "gre"
  network           = "10.0.0.0/8"
  from_port         = 1
  to_port           = 2
}
"""


def test_ports_of_a_protocol_without_ports_plan_no_replacement(workdir, api):
    workdir.write(PROVIDER + GROUP % "web" + PORTLESS)
    apply(workdir)
    forms = posts(api, "/v1/firewall/rule_create")
    assert len(forms) == 2 and all("port" not in f for f in forms)
    ping = state(workdir, "nimbo_firewall_rule.ping")
    tunnel = state(workdir, "nimbo_firewall_rule.tunnel")
    assert (ping["from_port"], ping["to_port"]) == (8, None)
    assert (tunnel["from_port"], tunnel["to_port"]) == (1, 2)
    for _ in range(2):
        assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_firewall_rule.ping") == ping
    assert_empty_plan(workdir)

    # Imported, such a rule adopts the configured ports in place: no
    # replacement and no request.
    tf(workdir, "state", "rm", "nimbo_firewall_rule.ping")
    group = state(workdir, "nimbo_firewall_group.web")["id"]
    tf(workdir, "import", "nimbo_firewall_rule.ping", f"{group}:{ping['id']}")
    changes = actions(plan_changes(workdir))
    assert changes["nimbo_firewall_rule.ping"] in (["update"], ["no-op"]), changes
    before = len(api.requests())
    apply(workdir)
    assert all(r["method"] == "GET" for r in api.requests()[before:])
    assert state(workdir, "nimbo_firewall_rule.ping")["id"] == ping["id"]
    assert_empty_plan(workdir)


@pytest.mark.parametrize("reply", ["[]", "{}", "other"], ids=["empty-array", "empty-object",
                                                               "another-group"])
def test_a_group_the_service_does_not_list_for_its_id_is_dropped(workdir, api, reply):
    workdir.write(PROVIDER + GROUP % "web")
    apply(workdir)
    mine = state(workdir, "nimbo_firewall_group.web")
    if reply == "other":
        other = json.loads(api.api("POST", "/v1/firewall/group_create",
                                   description="db"))["FIREWALLGROUPID"]
        reply = api.api("GET", "/v1/firewall/group_list", FIREWALLGROUPID=other)
        assert '"db"' in reply
    api.fault(path="/v1/firewall/group_list", method="GET", status=200, body=reply)
    proc = tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert "db" not in proc.stdout
    assert state(workdir, "nimbo_firewall_group.web") is None
    # The next plan creates it again; nothing of the other group was kept.
    assert actions(plan_changes(workdir)) == {"nimbo_firewall_group.web": ["create"]}
    assert mine["id"] in api.api("GET", "/v1/firewall/group_list")
