"""nimbo_block_storage, nimbo_network and nimbo_reserved_ip under the real
host, against nimbo-sim, with their data sources.

Volumes and reserved IPs hang on servers placed by lookups (servers.py has
the helpers and the fast waits); the simulator shuffles its listings; every
apply is followed by a plan that must be empty; the request log shows the
order of the provider's calls.
"""

import json
import shutil
from pathlib import Path

import pytest

from harness import tf
from servers import (SimAPI, apply, assert_empty_plan, changed_attributes, fast_api, one_line,
                     plan_changes, server, state, unknown_attributes, write)

SERVERS = server("a") + server("b")


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def volume(body, name="data"):
    return f'resource "nimbo_block_storage" "{name}" {{\n  region_id = 9\n{body}}}\n'


def reserved_ip(body, name="ip"):
    return (f'resource "nimbo_reserved_ip" "{name}" {{\n  region_id = 9\n  ip_type = "v4"\n'
            f'{body}}}\n')


def calls_under(api, prefix, since=0):
    """(method, path, form or query) of the requests under `prefix`, in order."""
    return [(r["method"], r["path"], r["form"] if r["method"] == "POST" else r["query"])
            for r in api.requests()[since:] if r["path"].startswith(prefix)]


def paths(calls):
    return [f"{m} {p}" for m, p, _ in calls]


def sim_volume(api, vid):
    return json.loads(api.api("GET", "/v1/block/list", SUBID=vid))


def failing_apply(workdir):
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode != 0, proc.stdout
    return one_line(proc.stdout + proc.stderr)


def test_volume_create_resize_and_label_in_place(workdir, api):
    write(workdir, volume('  size_gb = 10\n  label = "db"\n'))
    apply(workdir)
    v = state(workdir, "nimbo_block_storage.data")
    assert (v["size_gb"], v["region_id"], v["label"], v["attached_id"]) == (10, 9, "db", None)
    assert (v["status"], v["cost_per_month"]) == ("active", "1") and v["date_created"]
    assert_empty_plan(workdir)

    # A resize plans the cost unknown and nothing else; the label goes first.
    write(workdir, volume('  size_gb = 20\n  label = "db 2"\n'))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["label", "size_gb"]
    assert unknown_attributes(changes[0]) == ["cost_per_month"]
    before = len(api.requests())
    apply(workdir)
    posts = [(p, f) for m, p, f in calls_under(api, "/v1/block/", before) if m == "POST"]
    assert posts == [("/v1/block/label_set", {"SUBID": [v["id"]], "label": ["db 2"]}),
                     ("/v1/block/resize", {"SUBID": [v["id"]], "size_gb": ["20"]})]
    v = state(workdir, "nimbo_block_storage.data")
    assert (v["size_gb"], v["label"], v["cost_per_month"]) == (20, "db 2", "2")
    assert_empty_plan(workdir)

    # The service only grows a volume: a refused resize keeps the label
    # change that went before it, and the old size.
    write(workdir, volume('  size_gb = 15\n  label = "db 3"\n'))
    out = failing_apply(workdir)
    assert (f"Error resizing block storage ({v['id']}): Invalid size_gb: a volume can only grow "
            "(it has 20 GB)") in out
    v = state(workdir, "nimbo_block_storage.data")
    assert (v["size_gb"], v["label"]) == (20, "db 3")


def test_volume_created_attached_moved_and_destroyed(workdir, api):
    # One apply attaches a volume whose configuration names a server.
    write(workdir, SERVERS + volume("  size_gb = 10\n  attached_id = nimbo_server.a.id\n"))
    apply(workdir)
    a, b = state(workdir, "nimbo_server.a")["id"], state(workdir, "nimbo_server.b")["id"]
    v = state(workdir, "nimbo_block_storage.data")
    assert v["attached_id"] == a
    calls = calls_under(api, "/v1/block/")
    assert paths(calls) == ["POST /v1/block/create", "GET /v1/block/list",
                            "POST /v1/block/attach", "GET /v1/block/list"]
    assert calls[0][2] == {"DCID": ["9"], "size_gb": ["10"], "label": [""]}
    assert calls[2][2] == {"SUBID": [v["id"]], "attach_to_SUBID": [a]}
    assert sim_volume(api, v["id"])["attached_to_SUBID"] == int(a)
    assert_empty_plan(workdir)

    # Moving it is a detach, then an attach to the new server.
    write(workdir, SERVERS + volume("  size_gb = 10\n  attached_id = nimbo_server.b.id\n"))
    before = len(api.requests())
    apply(workdir)
    posts = [(p, f) for m, p, f in calls_under(api, "/v1/block/", before) if m == "POST"]
    assert posts == [("/v1/block/detach", {"SUBID": [v["id"]]}),
                     ("/v1/block/attach", {"SUBID": [v["id"]], "attach_to_SUBID": [b]})]
    assert state(workdir, "nimbo_block_storage.data")["attached_id"] == b
    assert_empty_plan(workdir)

    # The service refuses to delete an attached volume: destroy detaches it
    # first, and leaves nothing behind.
    before = len(api.requests())
    tf(workdir, "destroy", "-auto-approve")
    posts = [p for m, p, _ in calls_under(api, "/v1/block/", before) if m == "POST"]
    assert posts == ["/v1/block/detach", "/v1/block/delete"]
    assert api.api("GET", "/v1/block/list") == "[]"
    assert api.api("GET", "/v1/server/list") == "[]"


def test_failed_attach_after_detach_keeps_what_happened_and_converges(workdir, api):
    write(workdir, SERVERS + volume('  size_gb = 10\n  attached_id = nimbo_server.a.id\n'))
    apply(workdir)
    b = state(workdir, "nimbo_server.b")["id"]
    vid = state(workdir, "nimbo_block_storage.data")["id"]

    # Move it with a label change; the attach to the new server is refused.
    write(workdir, SERVERS + volume('  size_gb = 10\n  label = "moved"\n'
                                    '  attached_id = nimbo_server.b.id\n'))
    api.fault(path="/v1/block/attach", status=500, body="attach refused")
    before = len(api.requests())
    out = failing_apply(workdir)
    assert f"Error attaching block storage ({vid}): attach refused" in out
    posts = [p for m, p, _ in calls_under(api, "/v1/block/", before) if m == "POST"]
    assert posts == ["/v1/block/label_set", "/v1/block/detach", "/v1/block/attach"]
    assert sim_volume(api, vid)["attached_to_SUBID"] is None
    v = state(workdir, "nimbo_block_storage.data")
    # The label was saved; the attachment never claims the refused server.
    assert v["id"] == vid and v["label"] == "moved"
    assert v["attached_id"] != b

    # The next apply attaches it, and then nothing is left to do.
    before = len(api.requests())
    apply(workdir)
    posts = [(p, f) for m, p, f in calls_under(api, "/v1/block/", before) if m == "POST"]
    assert posts[-1] == ("/v1/block/attach", {"SUBID": [vid], "attach_to_SUBID": [b]})
    assert state(workdir, "nimbo_block_storage.data")["attached_id"] == b
    assert sim_volume(api, vid)["attached_to_SUBID"] == int(b)
    assert_empty_plan(workdir)


def test_refused_attach_at_create_keeps_the_volume_and_the_next_apply_attaches(workdir, api):
    write(workdir, server("a"))
    apply(workdir)
    a = state(workdir, "nimbo_server.a")["id"]
    write(workdir, server("a") + volume("  size_gb = 10\n  attached_id = nimbo_server.a.id\n"))
    api.fault(path="/v1/block/attach", status=500, body="no capacity")
    out = failing_apply(workdir)
    v = state(workdir, "nimbo_block_storage.data")
    assert v is not None, "the created volume was lost"
    assert f"Error attaching block storage ({v['id']}): no capacity" in out
    assert sim_volume(api, v["id"])["attached_to_SUBID"] is None

    # The host keeps a failed create tainted, so the next apply puts a new
    # volume in its place, attached.
    apply(workdir)
    v2 = state(workdir, "nimbo_block_storage.data")
    assert v2["attached_id"] == a
    assert sim_volume(api, v2["id"])["attached_to_SUBID"] == int(a)
    assert json.loads(api.api("GET", "/v1/block/list")) == [sim_volume(api, v2["id"])]
    assert_empty_plan(workdir)


def test_reserved_ip_attached_at_create_moved_and_deleted_by_subnet(workdir, api):
    write(workdir, SERVERS + reserved_ip('  label = "front"\n  attached_id = nimbo_server.a.id\n'))
    apply(workdir)
    a, b = state(workdir, "nimbo_server.a")["id"], state(workdir, "nimbo_server.b")["id"]
    r = state(workdir, "nimbo_reserved_ip.ip")
    assert (r["subnet"], r["subnet_size"], r["attached_id"]) == ("203.0.113.1", 32, a)
    calls = calls_under(api, "/v1/reservedip/")
    assert paths(calls) == ["POST /v1/reservedip/create", "GET /v1/reservedip/list",
                            "POST /v1/reservedip/attach", "GET /v1/reservedip/list"]
    assert calls[0][2] == {"DCID": ["9"], "ip_type": ["v4"], "label": ["front"]}
    assert calls[2][2] == {"ip_address": ["203.0.113.1"], "attach_SUBID": [a]}
    assert_empty_plan(workdir)

    write(workdir, SERVERS + reserved_ip('  label = "front"\n  attached_id = nimbo_server.b.id\n'))
    before = len(api.requests())
    apply(workdir)
    posts = [(p, f) for m, p, f in calls_under(api, "/v1/reservedip/", before) if m == "POST"]
    assert posts == [
        ("/v1/reservedip/detach", {"ip_address": ["203.0.113.1"], "detach_SUBID": [a]}),
        ("/v1/reservedip/attach", {"ip_address": ["203.0.113.1"], "attach_SUBID": [b]}),
    ]
    assert state(workdir, "nimbo_reserved_ip.ip")["attached_id"] == b
    assert_empty_plan(workdir)

    # Only the attachment changes in place: a new label replaces it.
    write(workdir, SERVERS + reserved_ip('  label = "back"\n  attached_id = nimbo_server.b.id\n'))
    actions = {c["address"]: c["change"]["actions"] for c in plan_changes(workdir)}
    assert actions["nimbo_reserved_ip.ip"] == ["delete", "create"]

    before = len(api.requests())
    tf(workdir, "destroy", "-auto-approve")
    posts = [(p, f) for m, p, f in calls_under(api, "/v1/reservedip/", before) if m == "POST"]
    assert posts == [("/v1/reservedip/destroy", {"ip_address": ["203.0.113.1"]})]
    assert api.api("GET", "/v1/reservedip/list") == "[]"


def test_replacing_the_server_moves_what_hangs_on_it_in_one_apply(workdir, api):
    def config(plan):
        placed = server("a").replace("data.nimbo_plan.small.id", plan)
        return (placed + volume("  size_gb = 10\n  attached_id = nimbo_server.a.id\n")
                + reserved_ip("  attached_id = nimbo_server.a.id\n"))

    write(workdir, config("201"))
    apply(workdir)
    old = state(workdir, "nimbo_server.a")["id"]
    # A new plan replaces the server; the destroyed one has let go of the
    # volume and the address, so they are attached to the new one without
    # a detach the service would refuse.
    write(workdir, config("202"))
    before = len(api.requests())
    apply(workdir)
    new = state(workdir, "nimbo_server.a")["id"]
    assert new != old
    assert state(workdir, "nimbo_block_storage.data")["attached_id"] == new
    assert state(workdir, "nimbo_reserved_ip.ip")["attached_id"] == new
    posts = [p for m, p, _ in calls_under(api, "/v1/", before)
             if m == "POST" and not p.startswith("/v1/server/")]
    assert sorted(posts) == ["/v1/block/attach", "/v1/reservedip/attach"]
    assert_empty_plan(workdir)


def network(name, block):
    return (f'resource "nimbo_network" "{name}" {{\n  region_id = "9"\n'
            f'  cidr_block = "{block}"\n}}\n')


def test_cidr_block_with_host_bits_gives_an_empty_plan(workdir, api):
    # Also a block written empty: the service chooses, the configuration keeps "".
    write(workdir, network("net", "10.1.2.3/24") + network("any", ""))
    apply(workdir)
    creates = {tuple(f.get("v4_subnet", [])): f
               for _, _, f in calls_under(api, "/v1/network/create")}
    assert creates[("10.1.2.0",)] == {"DCID": ["9"], "v4_subnet": ["10.1.2.0"],
                                      "v4_subnet_mask": ["24"]}
    assert creates[()] == {"DCID": ["9"]}
    n = state(workdir, "nimbo_network.net")
    assert n["cidr_block"] == "10.1.2.3/24" and n["date_created"]
    assert state(workdir, "nimbo_network.any")["cidr_block"] == ""
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert_empty_plan(workdir)

    # An import reads the service's "10.1.2.0/24": the configured text of the
    # same network is adopted in place, with nothing sent for it.
    tf(workdir, "state", "rm", "nimbo_network.net")
    tf(workdir, "import", "nimbo_network.net", n["id"])
    actions = {c["address"]: c["change"]["actions"] for c in plan_changes(workdir)}
    assert actions == {"nimbo_network.net": ["update"], "nimbo_network.any": ["no-op"]}
    before = len(calls_under(api, "/v1/network/"))
    apply(workdir)
    assert all(m == "GET" for m, _, _ in calls_under(api, "/v1/network/")[before:])
    assert state(workdir, "nimbo_network.net")["cidr_block"] == "10.1.2.3/24"
    assert_empty_plan(workdir)

    # Another network is a replacement.
    write(workdir, network("net", "10.1.3.0/24") + network("any", ""))
    actions = {c["address"]: c["change"]["actions"] for c in plan_changes(workdir)}
    assert actions == {"nimbo_network.net": ["delete", "create"], "nimbo_network.any": ["no-op"]}


def test_checks_run_at_validation(workdir, sim):
    bad_type = reserved_ip("", name="bad").replace('"v4"', '"V4"')
    write(workdir, bad_type + network("bad", "10.0.0.0/33"))
    proc = tf(workdir, "validate", check=False)
    out = one_line(proc.stdout + proc.stderr)
    assert proc.returncode != 0
    assert "\"ip_type\" must be either 'v4' or 'v6', got: V4" in out
    assert "Error parsing cidr_block for network: invalid CIDR address: 10.0.0.0/33" in out
    assert SimAPI(sim).requests() == []


ALL_THREE = (volume('  size_gb = 10\n  label = "kept"\n')
             + 'resource "nimbo_network" "net" {\n  region_id = "9"\n  description = "back"\n'
               '  cidr_block = "10.9.0.0/24"\n}\n'
             + reserved_ip('  label = "spare"\n'))
ADDRESSES = ["nimbo_block_storage.data", "nimbo_network.net", "nimbo_reserved_ip.ip"]


def test_import_each_type_then_gone_behind_the_providers_back(workdir, api):
    write(workdir, ALL_THREE)
    apply(workdir)
    ids = {a: state(workdir, a)["id"] for a in ADDRESSES}
    for address, oid in ids.items():
        tf(workdir, "state", "rm", address)
        tf(workdir, "import", address, oid)
    assert_empty_plan(workdir)
    assert state(workdir, "nimbo_reserved_ip.ip")["subnet"] == "203.0.113.1"

    # Deleted behind the provider's back: dropped from state, planned again.
    subnet = state(workdir, "nimbo_reserved_ip.ip")["subnet"]
    api.api("POST", "/v1/block/delete", SUBID=ids["nimbo_block_storage.data"])
    api.api("POST", "/v1/network/destroy", NETWORKID=ids["nimbo_network.net"])
    api.api("POST", "/v1/reservedip/destroy", ip_address=subnet)
    changes = plan_changes(workdir)
    assert sorted(c["address"] for c in changes) == ADDRESSES
    assert all(c["change"]["actions"] == ["create"] for c in changes)
    apply(workdir)
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    for path in ("/v1/block/list", "/v1/network/list", "/v1/reservedip/list"):
        assert api.api("GET", path) == "[]", path


def test_data_sources_select_by_filter(workdir, api):
    vid = json.loads(api.api("POST", "/v1/block/create", DCID="9", size_gb="30",
                             label="logs"))["SUBID"]
    json.loads(api.api("POST", "/v1/block/create", DCID="1", size_gb="10", label="other"))
    net = json.loads(api.api("POST", "/v1/network/create", DCID="9", description="lan",
                             v4_subnet="10.1.2.0", v4_subnet_mask="24"))["NETWORKID"]
    rid = json.loads(api.api("POST", "/v1/reservedip/create", DCID="9", ip_type="v6",
                             label="six"))["SUBID"]
    write(workdir, """
data "nimbo_block_storage" "v" {
  filter {
    name   = "label"
    values = ["logs"]
  }
  filter {
    name   = "attached_to_SUBID"
    values = [""]
  }
}
data "nimbo_network" "n" {
  filter {
    name   = "v4_subnet_mask"
    values = ["24"]
  }
}
data "nimbo_reserved_ip" "r" {
  filter {
    name   = "ip_type"
    values = ["v6"]
  }
}
output "v" { value = data.nimbo_block_storage.v }
output "n" { value = data.nimbo_network.n }
output "r" { value = data.nimbo_reserved_ip.r }
""")
    apply(workdir)
    out = {k: json.loads(tf(workdir, "output", "-json", k).stdout) for k in "vnr"}
    v, n, r = out["v"], out["n"], out["r"]
    assert (v["id"], v["size_gb"], v["region_id"], v["label"]) == (vid, 30, 9, "logs")
    assert (v["attached_to_vps"], v["cost_per_month"], v["status"]) == ("", "3", "active")
    assert (n["id"], n["region_id"], n["description"], n["cidr_block"]) == (
        net, "9", "lan", "10.1.2.0/24")
    assert (r["id"], r["region_id"], r["ip_type"], r["subnet_size"], r["label"]) == (
        rid, 9, "v6", 64, "six")
    assert r["subnet"] == "2001:db8:5:1::" and r["attached_to_vps"] == ""

    # Both volumes match a region-less filter: too many.
    write(workdir, 'data "nimbo_block_storage" "v" {\n  filter {\n    name = "status"\n'
                   '    values = ["active"]\n  }\n}\n')
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode != 0
    assert ("your search returned too many results. Please refine your search to be more "
            "specific") in one_line(proc.stdout + proc.stderr)


def test_storage_example_runs(workdir, api):
    root = Path(__file__).resolve().parents[2]
    shutil.copy(root / "examples" / "storage" / "main.tf", workdir.path / "main.tf")
    apply(workdir)
    outputs = {k: v["value"] for k, v in json.loads(tf(workdir, "output", "-json").stdout).items()}
    sid = outputs["server"]["id"]
    assert outputs["server"]["private_ip"] == "10.20.30.3"
    assert outputs["volume"]["attached_to"] == sid and outputs["volume"]["size_gb"] == 50
    assert outputs["reserved_ip"] == "203.0.113.1/32"
    assert outputs["network"] == "10.20.30.0/24"
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    for path in ("/v1/block/list", "/v1/network/list", "/v1/reservedip/list", "/v1/server/list"):
        assert api.api("GET", path) == "[]", path


def test_schema_lists_the_six_types_with_descriptions(workdir):
    workdir.write('provider "nimbo" {}\n')
    schemas = json.loads(tf(workdir, "providers", "schema", "-json").stdout)
    (provider,) = schemas["provider_schemas"].values()
    for kind in ("resource_schemas", "data_source_schemas"):
        for name in ("nimbo_block_storage", "nimbo_network", "nimbo_reserved_ip"):
            block = provider[kind][name]["block"]
            assert block.get("description"), (kind, name)
            for attr, v in block["attributes"].items():
                assert attr == "id" or v.get("description"), (kind, name, attr)
    resources = provider["resource_schemas"]
    assert resources["nimbo_network"]["block"]["attributes"]["cidr_block"].get("computed") is True
    assert resources["nimbo_block_storage"]["block"]["attributes"]["attached_id"].get(
        "optional") is True


# An hour of the simulator's clock: new objects stay out of their listings
# until a test moves the clock past it.
LISTING_DELAY_MS = 3_600_000

# Request fields that name an object; none may ever be sent empty.
ID_FIELDS = ("SUBID", "NETWORKID", "attach_to_SUBID", "ip_address", "attach_SUBID")


def sent_without_an_id(api):
    """The logged requests that name an object with an empty value."""
    bad = []
    for r in api.requests():
        fields = r["form"] if r["method"] == "POST" else r["query"]
        if any(v == "" for k in ID_FIELDS for v in fields.get(k, [])):
            bad.append((r["method"], r["path"], fields))
    return bad


def end_listing_delay(api):
    api.control("/sim/clock", {"advance_ms": LISTING_DELAY_MS})


def test_volume_created_attached_while_the_listing_lags(workdir, api):
    api.configure(listing_delay_ms=LISTING_DELAY_MS)
    write(workdir, server("a") + volume("  size_gb = 10\n  attached_id = nimbo_server.a.id\n"))
    proc = tf(workdir, "apply", "-auto-approve", env={"TF_LOG": "WARN"})
    a = state(workdir, "nimbo_server.a")["id"]
    v = state(workdir, "nimbo_block_storage.data")
    assert v is not None and v["id"], "the created volume was lost"
    assert (v["size_gb"], v["region_id"], v["attached_id"]) == (10, 9, a)
    assert "is not listed yet after its create; keeping its ID" in proc.stderr
    calls = calls_under(api, "/v1/block/")
    assert paths(calls) == ["POST /v1/block/create", "GET /v1/block/list",
                            "POST /v1/block/attach", "GET /v1/block/list"]
    assert calls[2][2] == {"SUBID": [v["id"]], "attach_to_SUBID": [a]}
    assert sent_without_an_id(api) == []

    # Once the service lists it, a refresh finds it as created and attached.
    end_listing_delay(api)
    assert sim_volume(api, v["id"])["attached_to_SUBID"] == int(a)
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    v = state(workdir, "nimbo_block_storage.data")
    assert (v["attached_id"], v["status"]) == (a, "active") and v["date_created"]
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    assert api.api("GET", "/v1/block/list") == "[]"


def test_network_volume_and_reserved_ip_created_while_the_listing_lags(workdir, api):
    api.configure(listing_delay_ms=LISTING_DELAY_MS)
    write(workdir, ALL_THREE)
    apply(workdir)
    ids = {a: state(workdir, a)["id"] for a in ADDRESSES}
    assert all(ids.values()), ids
    assert state(workdir, "nimbo_network.net")["cidr_block"] == "10.9.0.0/24"
    assert sent_without_an_id(api) == []

    end_listing_delay(api)
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_reserved_ip.ip")["subnet"] == "203.0.113.1"
    assert state(workdir, "nimbo_network.net")["date_created"]
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    for path in ("/v1/block/list", "/v1/network/list", "/v1/reservedip/list"):
        assert api.api("GET", path) == "[]", path
    assert sent_without_an_id(api) == []


def test_reserved_ip_unlisted_at_create_is_not_attached_without_its_address(workdir, api):
    write(workdir, server("a"))
    apply(workdir)
    a = state(workdir, "nimbo_server.a")["id"]
    api.configure(listing_delay_ms=LISTING_DELAY_MS)
    write(workdir, server("a") + reserved_ip("  attached_id = nimbo_server.a.id\n"))
    out = failing_apply(workdir)
    r = state(workdir, "nimbo_reserved_ip.ip")
    assert r is not None and r["id"], "the created reserved IP was lost"
    assert (f"Error attaching reserved IP: reserved IP {r['id']} is not listed yet, so its "
            "address is not known; it was not attached") in out
    assert r["attached_id"] == ""
    assert [p for m, p, _ in calls_under(api, "/v1/reservedip/") if m == "POST"] == [
        "/v1/reservedip/create"]
    assert sent_without_an_id(api) == []

    # Listed at last: the host replaces the failed create, attached, and
    # nothing is left over at the service.
    end_listing_delay(api)
    api.configure(listing_delay_ms=0)
    apply(workdir)
    r2 = state(workdir, "nimbo_reserved_ip.ip")
    assert r2["attached_id"] == a
    listed = json.loads(api.api("GET", "/v1/reservedip/list"))
    assert list(listed) == [r2["id"]] and listed[r2["id"]]["attached_SUBID"] == a
    assert_empty_plan(workdir)
    assert sent_without_an_id(api) == []
