"""nimbo_dns_domain, nimbo_dns_record and the nimbo_dns_domain data source
under the real host, against nimbo-sim: a zone with records of several
types, changes in place, the checks made before any request, objects
deleted behind the provider's back, import (the zone by name, a record by
"DOMAIN:RECORD_ID"), and the example configuration.
"""

import json
import shutil

import pytest

from harness import ROOT, tf
from servers import SimAPI, assert_empty_plan, changed_attributes, one_line, plan_changes, state

PROVIDER = """
provider "nimbo" {
  rate_limit = 1
}
"""

ZONE = """
resource "nimbo_dns_domain" "zone" {
  domain    = "example.test"
  server_ip = "%(server_ip)s"
}
"""

RECORDS = """
resource "nimbo_dns_record" "www" {
  domain = nimbo_dns_domain.zone.id
  name   = "www"
  type   = "A"
  data   = "%(www)s"
}

resource "nimbo_dns_record" "v6" {
  domain = nimbo_dns_domain.zone.id
  name   = "www"
  type   = "AAAA"
  data   = "2001:db8::10"
}

resource "nimbo_dns_record" "mx" {
  domain   = nimbo_dns_domain.zone.id
  name     = ""
  type     = "MX"
  data     = "mail.example.test"
  priority = 10
}

resource "nimbo_dns_record" "spf" {
  domain = nimbo_dns_domain.zone.id
  name   = ""
  type   = "TXT"
  data   = "v=spf1 mx -all"
  %(spf_ttl)s
}

resource "nimbo_dns_record" "alias" {
  domain = nimbo_dns_domain.zone.id
  name   = "docs"
  type   = "CNAME"
  data   = "www.example.test"
}

data "nimbo_dns_domain" "lookup" {
  domain = nimbo_dns_domain.zone.domain
}

output "created" {
  value = data.nimbo_dns_domain.lookup.date_created
}
"""

RECORD_NAMES = ["alias", "mx", "spf", "v6", "www"]


def write(workdir, server_ip="192.0.2.10", www="192.0.2.20", spf_ttl="", records=True):
    values = {"server_ip": server_ip, "www": www, "spf_ttl": spf_ttl}
    workdir.write(PROVIDER + ZONE % values + (RECORDS % values if records else ""))


def apply(workdir):
    return tf(workdir, "apply", "-auto-approve")


@pytest.fixture
def api(workdir, sim):
    return SimAPI(sim)


def zones(api):
    return json.loads(api.api("GET", "/v1/dns/list"))


def records(api, domain="example.test"):
    return json.loads(api.api("GET", "/v1/dns/records", domain=domain))


def dns_calls(api, path=None):
    """(method, path, form or query) of every /v1/dns/ request, in order."""
    return [(r["method"], r["path"], r["form"] if r["method"] == "POST" else r["query"])
            for r in api.requests()
            if r["path"].startswith("/v1/dns/") and (path is None or r["path"] == path)]


def actions(changes):
    return {c["address"]: c["change"]["actions"] for c in changes}


def test_zone_with_records_changes_in_place_and_destroy(workdir, api):
    write(workdir)
    apply(workdir)
    listed = {(r["type"], r["name"], r["data"]): r for r in records(api)}
    assert ("A", "", "192.0.2.10") in listed  # the default record
    mx = listed[("MX", "", "mail.example.test")]
    assert mx["priority"] == 10
    for name in RECORD_NAMES:
        s = state(workdir, f"nimbo_dns_record.{name}")
        r = listed[(s["type"], s["name"], s["data"])]
        assert s["id"] == str(r["RECORDID"]) and s["domain"] == "example.test"
        assert s["ttl"] == r["ttl"] == 300  # chosen by the service
    assert state(workdir, "nimbo_dns_record.www")["priority"] is None  # not configured, 0 listed
    assert state(workdir, "nimbo_dns_record.mx")["priority"] == 10
    zone = state(workdir, "nimbo_dns_domain.zone")
    assert zone == {"id": "example.test", "domain": "example.test", "server_ip": "192.0.2.10"}
    shown = json.loads(tf(workdir, "output", "-json").stdout)
    assert shown["created"]["value"] == zones(api)[0]["date_created"]
    # Each record was created once with all six fields, MX with its priority.
    creates = dns_calls(api, "/v1/dns/create_record")
    assert len(creates) == 5
    mx_form = [f for _, _, f in creates if f["type"] == ["MX"]][0]
    assert mx_form == {"domain": ["example.test"], "type": ["MX"], "name": [""],
                       "data": ["mail.example.test"], "ttl": ["0"], "priority": ["10"]}
    assert_empty_plan(workdir)

    # New data for one record, a TTL for another, a new address for the zone.
    www_id = state(workdir, "nimbo_dns_record.www")["id"]
    spf_id = state(workdir, "nimbo_dns_record.spf")["id"]
    write(workdir, server_ip="192.0.2.11", www="192.0.2.21", spf_ttl="ttl = 60")
    changes = plan_changes(workdir)
    by = {c["address"]: c for c in changes}
    assert {a: v for a, v in actions(changes).items() if v != ["no-op"]} == {
        "nimbo_dns_domain.zone": ["update"],
        "nimbo_dns_record.www": ["update"],
        "nimbo_dns_record.spf": ["update"],
    }
    assert changed_attributes(by["nimbo_dns_record.www"]) == ["data"]
    assert changed_attributes(by["nimbo_dns_record.spf"]) == ["ttl"]
    assert changed_attributes(by["nimbo_dns_domain.zone"]) == ["server_ip"]
    before = len(api.requests())
    apply(workdir)
    updates = [f for m, p, f in dns_calls(api, "/v1/dns/update_record")]
    assert len(updates) == 3 and len(api.requests()) > before
    by_id = {u["RECORDID"][0]: u for u in updates}
    assert by_id[www_id] == {"domain": ["example.test"], "RECORDID": [www_id], "name": ["www"],
                             "data": ["192.0.2.21"], "ttl": ["300"]}
    assert by_id[spf_id]["ttl"] == ["60"] and "type" not in by_id[spf_id]
    default_id = str([r for r in records(api) if r["type"] == "A" and r["name"] == ""][0]
                     ["RECORDID"])
    assert by_id[default_id]["data"] == ["192.0.2.11"]
    assert state(workdir, "nimbo_dns_record.www")["id"] == www_id  # changed, not replaced
    assert state(workdir, "nimbo_dns_record.spf")["ttl"] == 60
    assert state(workdir, "nimbo_dns_domain.zone")["server_ip"] == "192.0.2.11"
    assert_empty_plan(workdir)

    tf(workdir, "destroy", "-auto-approve")
    assert zones(api) == []
    assert json.loads(tf(workdir, "show", "-json").stdout).get("values") is None


@pytest.mark.parametrize(
    "resource,message,line",
    [
        ('resource "nimbo_dns_record" "r" {\n  domain = "example.test"\n  name = "m"\n'
         '  type = "mx"\n  data = "mail.example.test"\n  priority = 10\n}\n',
         'the value "mx" given for "type" is invalid', 'type = "mx"'),
        ('resource "nimbo_dns_record" "r" {\n  domain = "example.test"\n  name = "m"\n'
         '  type = "MX"\n  data = "mail.example.test"\n}\n',
         "Priorty is required for use of record type : MX", 'resource "nimbo_dns_record" "r"'),
        ('resource "nimbo_dns_record" "r" {\n  domain = "example.test"\n  name = "s"\n'
         '  type = "SRV"\n  data = "0 5 sip.example.test"\n  priority = 0\n}\n',
         "Priorty is required for use of record type : SRV", "priority = 0"),
        ('resource "nimbo_dns_domain" "z" {\n  domain = "example.test"\n'
         '  server_ip = "web.example.test"\n}\n',
         "The supplied IP address is invalid : web.example.test",
         'server_ip = "web.example.test"'),
        ('resource "nimbo_dns_record" "r" {\n  domain = "example.test"\n  name = "t"\n'
         '  type = "TXT"\n  data = "x"\n  ttl = 0\n}\n',
         '"ttl" must not be 0: the service then chooses a TTL of its own; leave it out for that',
         "ttl = 0"),
    ],
    ids=["lower-case-type", "mx-without-priority", "srv-priority-0", "server-ip-host-name",
         "ttl-0"],
)
def test_refused_at_validation_before_any_request(workdir, api, resource, message, line):
    workdir.write(PROVIDER + resource)
    proc = tf(workdir, "validate", "-json", check=False)
    assert proc.returncode == 1
    diags = [d for d in json.loads(proc.stdout)["diagnostics"] if d["severity"] == "error"]
    assert [one_line(d["summary"]) for d in diags] == [message]
    assert line in diags[0]["snippet"]["code"]
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1 and message in one_line(proc.stderr)
    assert dns_calls(api) == []


def test_emptying_a_record_name_fails_before_the_update_and_replace_works(workdir, api):
    write(workdir)
    apply(workdir)
    alias = state(workdir, "nimbo_dns_record.alias")
    config = (workdir.path / "main.tf").read_text()
    (workdir.path / "main.tf").write_text(config.replace('name   = "docs"', 'name   = ""'))
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert (f"Error updating DNS record {alias['id']} : `name` cannot be emptied in place"
            in one_line(proc.stderr))
    assert dns_calls(api, "/v1/dns/update_record") == []
    assert state(workdir, "nimbo_dns_record.alias") == alias
    # Replacing the record gives it the empty name.
    apply_replace = tf(workdir, "apply", "-auto-approve", "-replace=nimbo_dns_record.alias",
                       check=False)
    assert apply_replace.returncode == 0, apply_replace.stdout + apply_replace.stderr
    assert state(workdir, "nimbo_dns_record.alias")["name"] == ""
    assert_empty_plan(workdir)


def test_objects_deleted_behind_the_provider_are_planned_again(workdir, api):
    write(workdir)
    apply(workdir)
    www = state(workdir, "nimbo_dns_record.www")["id"]
    api.api("POST", "/v1/dns/delete_record", domain="example.test", RECORDID=www)
    changes = actions(plan_changes(workdir))
    assert changes["nimbo_dns_record.www"] == ["create"]
    assert changes["nimbo_dns_domain.zone"] == ["no-op"]
    apply(workdir)
    assert state(workdir, "nimbo_dns_record.www")["id"] != www
    assert_empty_plan(workdir)

    # The whole zone goes: the zone and all its records are planned again.
    api.api("POST", "/v1/dns/delete_domain", domain="example.test")
    changes = actions(plan_changes(workdir))
    assert {a: v for a, v in changes.items() if a.startswith("nimbo_")} == {
        "nimbo_dns_domain.zone": ["create"],
        **{f"nimbo_dns_record.{n}": ["create"] for n in RECORD_NAMES},
    }
    apply(workdir)
    assert len(records(api)) == 6
    assert_empty_plan(workdir)


def test_removing_the_default_record_drops_the_zone(workdir, api):
    write(workdir, records=False)
    apply(workdir)
    (default,) = records(api)
    api.api("POST", "/v1/dns/delete_record", domain="example.test",
            RECORDID=str(default["RECORDID"]))
    tf(workdir, "refresh")
    assert state(workdir, "nimbo_dns_domain.zone") is None
    changes = actions(plan_changes(workdir))
    assert changes == {"nimbo_dns_domain.zone": ["create"]}


def test_failing_zone_listing_stops_the_refresh_with_the_fixed_text(workdir, api):
    write(workdir, records=False)
    apply(workdir)
    api.fault(path="/v1/dns/list", method="GET", status=500, body="zone list is down")
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert "Error: Error getting domains" in proc.stderr
    assert "zone list is down" not in proc.stderr
    assert state(workdir, "nimbo_dns_domain.zone")["id"] == "example.test"  # kept
    assert_empty_plan(workdir)  # the fault was used up


def test_import_zone_by_name_and_record_by_domain_and_id(workdir, api):
    api.api("POST", "/v1/dns/create_domain", domain="example.test", serverip="192.0.2.10")
    api.api("POST", "/v1/dns/create_record", domain="example.test", type="MX", name="lists",
            data="mail.example.test", ttl="600", priority="10")
    (mx,) = [r for r in records(api) if r["type"] == "MX"]
    workdir.write(PROVIDER + ZONE % {"server_ip": "192.0.2.10"} + """
resource "nimbo_dns_record" "mx" {
  domain   = nimbo_dns_domain.zone.id
  name     = "lists"
  type     = "MX"
  data     = "mail.example.test"
  priority = 10
  ttl      = 600
}
""")
    tf(workdir, "import", "nimbo_dns_domain.zone", "example.test")
    assert state(workdir, "nimbo_dns_domain.zone") == {
        "id": "example.test", "domain": "example.test", "server_ip": "192.0.2.10"}
    # A bare record ID names no zone: the Parts' error, nothing imported.
    bare = tf(workdir, "import", "nimbo_dns_record.mx", str(mx["RECORDID"]), check=False)
    assert bare.returncode == 1
    assert "Error getting DNS records for DNS Domain : Invalid domain" in one_line(bare.stderr)
    tf(workdir, "import", "nimbo_dns_record.mx", f"example.test:{mx['RECORDID']}")
    s = state(workdir, "nimbo_dns_record.mx")
    assert s == {"id": str(mx["RECORDID"]), "domain": "example.test", "name": "lists", "type": "MX",
                 "data": "mail.example.test", "priority": 10, "ttl": 600}
    assert_empty_plan(workdir)
    # No request changed anything at the service.
    assert [p for m, p, _ in dns_calls(api) if m == "POST"] == [
        "/v1/dns/create_domain", "/v1/dns/create_record"]


def test_dns_example_runs(workdir, api):
    shutil.copy(ROOT / "examples" / "dns" / "main.tf", workdir.path / "main.tf")
    apply(workdir)
    outputs = {k: v["value"] for k, v in
               json.loads(tf(workdir, "output", "-json").stdout).items()}
    assert outputs["zone"] == "example.test"
    assert outputs["zone_created"] == zones(api)[0]["date_created"]
    listed = {(r["type"], r["name"]) for r in records(api)}
    assert {("A", ""), ("A", "www"), ("MX", ""), ("TXT", "")} <= listed
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    assert zones(api) == []


HAND_MADE = """
resource "nimbo_dns_record" "www" {
  domain = "example.test"
  name   = "www"
  type   = "A"
  data   = "192.0.2.20"
}
"""


def test_an_equal_record_made_by_hand_is_never_taken_over(workdir, api):
    # The zone and an equal record exist before the configuration does.
    api.api("POST", "/v1/dns/create_domain", domain="example.test", serverip="192.0.2.10")
    api.api("POST", "/v1/dns/create_record", domain="example.test", type="A", name="www",
            data="192.0.2.20", ttl="600", priority="0")
    (old,) = [r for r in records(api) if r["name"] == "www"]
    workdir.write(PROVIDER + HAND_MADE)
    apply(workdir)
    www = [r for r in records(api) if r["name"] == "www"]
    assert len(www) == 2
    (new,) = [r for r in www if r["RECORDID"] != old["RECORDID"]]
    s = state(workdir, "nimbo_dns_record.www")
    assert s["id"] == str(new["RECORDID"]) and s["ttl"] == new["ttl"] == 300
    assert_empty_plan(workdir)

    tf(workdir, "destroy", "-auto-approve")
    deletes = [f["RECORDID"] for _, _, f in dns_calls(api, "/v1/dns/delete_record")]
    assert deletes == [[str(new["RECORDID"])]]
    assert [r for r in records(api) if r["name"] == "www"] == [old]


def test_a_create_that_lists_no_new_record_says_it_may_exist(workdir, api):
    api.api("POST", "/v1/dns/create_domain", domain="example.test", serverip="192.0.2.10")
    api.api("POST", "/v1/dns/create_record", domain="example.test", type="A", name="www",
            data="192.0.2.20", ttl="600", priority="0")
    workdir.write(PROVIDER + HAND_MADE)
    # The service answers the create as done, but makes nothing.
    api.fault(path="/v1/dns/create_record", method="POST", status=200, body="")
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ("Error creating DNS record : no new A record is listed in DNS domain example.test "
            "after the create; the record may exist there without being managed by Terraform"
            in one_line(proc.stderr)), proc.stderr
    assert state(workdir, "nimbo_dns_record.www") is None
    assert len([r for r in records(api) if r["name"] == "www"]) == 1


def test_a_negative_ttl_is_the_services_to_refuse(workdir, api):
    api.api("POST", "/v1/dns/create_domain", domain="example.test", serverip="192.0.2.10")
    workdir.write(PROVIDER + HAND_MADE.replace('data   = "192.0.2.20"',
                                               'data   = "192.0.2.20"\n  ttl    = -5'))
    tf(workdir, "validate")
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert "Error creating DNS record : Invalid ttl" in one_line(proc.stderr), proc.stderr
    assert [r for r in records(api) if r["name"] == "www"] == []
    assert state(workdir, "nimbo_dns_record.www") is None
