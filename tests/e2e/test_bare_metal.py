"""nimbo_bare_metal_server and the two server lookups under the real host,
against nimbo-sim.

Bare-metal servers are placed by a looked-up region, bare-metal plan and
OS; every apply is followed by a plan that must be empty; the request log
shows the order of the provider's calls. The simulator installs bare metal
in five pace steps (a few milliseconds here) and the provider's fixed waits
run a thousand times faster (see servers.py).
"""

import json
import shutil
from pathlib import Path

import pytest

from harness import tf
from servers import (LOOKUPS, PLACED, PROVIDER, SimAPI, apply, assert_empty_plan, calls_to,
                     changed_attributes, fast_api, one_line, plan_changes, state,
                     unknown_attributes)

METAL_LOOKUPS = """
data "nimbo_bare_metal_plan" "quad" {
  filter {
    name   = "cpu_count"
    values = ["4"]
  }
}
"""

ADDRESS = "nimbo_bare_metal_server.db"


def metal(body='  os_id = data.nimbo_os.debian.id\n'):
    return ('resource "nimbo_bare_metal_server" "db" {\n'
            '  region_id = data.nimbo_region.fra.id\n'
            '  plan_id   = data.nimbo_bare_metal_plan.quad.id\n'
            f'{body}}}\n')


def write(workdir, resources):
    workdir.write(PROVIDER + LOOKUPS + METAL_LOOKUPS + resources)


def metal_calls(api):
    """(method, path, query or form) of every /v1/baremetal/ request, in order."""
    return [
        (r["method"], r["path"], r["form"] if r["method"] == "POST" else r["query"])
        for r in api.requests()
        if r["path"].startswith("/v1/baremetal/")
    ]


def posts_since(api, before):
    return [(r["path"], r["form"]) for r in api.requests()[before:] if r["method"] == "POST"]


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


BODY = """
  os_id       = data.nimbo_os.debian.id
  label       = "db 1"
  tag         = "blue"
  hostname    = "db1"
  enable_ipv6 = true
  user_data   = "#!/bin/sh\\necho hi\\n"
  ssh_key_ids = ["k1", "k2"]
"""


def test_create_from_a_looked_up_plan_then_destroy(workdir, api):
    write(workdir, metal(BODY))
    apply(workdir)
    s = state(workdir, ADDRESS)
    assert s["region_id"] == 9 and s["plan_id"] == 100 and s["os_id"] == "230"
    assert s["app_id"] == "0" and s["status"] == "active"
    assert s["os"] == "Debian 12 x64" and s["cpu_count"] == 4 and s["ram"] == "32768 MB"
    assert (s["label"], s["tag"], s["hostname"]) == ("db 1", "blue", "db1")
    assert s["v6_networks"] and s["v6_networks"][0]["v6_network_size"] == "64"
    assert s["default_password"]

    creates = calls_to(metal_calls(api), "/v1/baremetal/create")
    assert len(creates) == 1
    form = creates[0][2]
    assert (form["DCID"], form["METALPLANID"], form["OSID"]) == (["9"], ["100"], ["230"])
    assert form["enable_ipv6"] == ["yes"] and form["notify_activate"] == ["no"]
    assert form["SSHKEYID"] == ["k1,k2"] and form["hostname"] == ["db1"]
    assert form["userdata"] == ["IyEvYmluL3NoCmVjaG8gaGkK"]
    assert "APPID" not in form and "SNAPSHOTID" not in form
    shown = tf(workdir, "state", "show", ADDRESS).stdout
    assert s["default_password"] not in shown
    assert_empty_plan(workdir)

    before = len(api.requests())
    tf(workdir, "destroy", "-auto-approve")
    posts = posts_since(api, before)
    assert posts == [("/v1/baremetal/destroy", {"SUBID": [s["id"]]})]
    assert s["id"] not in api.api("GET", "/v1/baremetal/list")


def test_label_tag_and_os_change_in_place_with_their_waits(workdir, api):
    write(workdir, metal('  os_id = data.nimbo_os.debian.id\n  label = "a"\n  tag = "t1"\n'))
    apply(workdir)
    sid = state(workdir, ADDRESS)["id"]

    write(workdir, metal('  os_id = "215"\n  label = "b"\n  tag = "t2"\n'))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["label", "os_id", "tag"]
    # A reinstall may change what the install gives; nothing else is unknown.
    assert unknown_attributes(changes[0]) == ["app_id", "default_password", "os", "status"]
    before = len(api.requests())
    apply(workdir)
    calls = [(r["method"], r["path"]) for r in api.requests()[before:]
             if r["path"].startswith("/v1/baremetal/")]
    posts = [p for m, p in calls if m == "POST"]
    assert posts == ["/v1/baremetal/label_set", "/v1/baremetal/os_change",
                     "/v1/baremetal/tag_set"]
    between = calls[calls.index(("POST", "/v1/baremetal/os_change")) + 1:
                    calls.index(("POST", "/v1/baremetal/tag_set"))]
    assert between and all(c == ("GET", "/v1/baremetal/list") for c in between)
    s = state(workdir, ADDRESS)
    assert s["id"] == sid and (s["label"], s["tag"], s["os_id"]) == ("b", "t2", "215")
    assert s["os"] == "Ubuntu 22.04 x64" and s["status"] == "active"
    assert_empty_plan(workdir)

    # From an OS to an application: the source the configuration names wins.
    write(workdir, metal('  app_id = "1"\n  label = "b"\n  tag = "t2"\n'))
    before = len(api.requests())
    apply(workdir)
    assert [p for p, _ in posts_since(api, before)] == ["/v1/baremetal/app_change"]
    s = state(workdir, ADDRESS)
    assert (s["app_id"], s["os_id"], s["os"]) == ("1", "186", "Application")
    assert_empty_plan(workdir)


def test_a_failing_step_keeps_exactly_the_steps_that_succeeded(workdir, api):
    write(workdir, metal('  os_id = data.nimbo_os.debian.id\n  label = "a"\n  tag = "t1"\n'
                         '  user_data = "one"\n'))
    apply(workdir)
    sid = state(workdir, ADDRESS)["id"]
    api.fault(path="/v1/baremetal/tag_set", method="POST", count=1, status=500,
              body="tag service down")
    new_body = '  os_id = "215"\n  label = "b"\n  tag = "t2"\n  user_data = "two"\n'
    write(workdir, metal(new_body))
    before = len(api.requests())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert (f"Error updating bare metal server ({sid}) tag: tag service down"
            in one_line(proc.stderr))
    posts = [p for p, _ in posts_since(api, before)]
    assert posts == ["/v1/baremetal/label_set", "/v1/baremetal/os_change",
                     "/v1/baremetal/tag_set"]  # nothing after the failed step
    s = state(workdir, ADDRESS)
    assert s["id"] == sid
    assert (s["label"], s["os_id"]) == ("b", "215")  # accepted before the failure
    assert (s["tag"], s["user_data"]) == ("t1", "one")  # failed, and never sent

    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["tag", "user_data"]
    before = len(api.requests())
    apply(workdir)
    assert [p for p, _ in posts_since(api, before)] == ["/v1/baremetal/tag_set",
                                                        "/v1/baremetal/set_user_data"]
    assert_empty_plan(workdir)


def test_never_active_times_out_and_stays_tainted(workdir, api):
    api.configure(pace_ms=10**9)
    write(workdir, metal())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    sid = calls_to(metal_calls(api), "/v1/baremetal/list")[0][2]["SUBID"][0]
    assert (f"Error while waiting for bare metal server ({sid}) to be in active state: timeout "
            f"while waiting for state to become 'active' (last state: 'pending', timeout: "
            f"1h0m0s)" in one_line(proc.stderr))
    s = state(workdir, ADDRESS)
    assert s is not None and s["id"] == sid
    assert "tainted" in tf(workdir, "state", "show", ADDRESS).stdout


def test_a_create_reply_that_does_not_decode_keeps_the_id(workdir, api):
    # The service answered 200 with an ID and fields the record cannot take.
    api.fault(path="/v1/baremetal/create", method="POST", count=1, status=200,
              body='{"SUBID": 777, "cpu_count": "four"}')
    write(workdir, metal())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ("Error while waiting for bare metal server (777) to be in active state: Error "
            "retrieving bare metal server 777 : Invalid server" in one_line(proc.stderr))
    assert state(workdir, ADDRESS)["id"] == "777"

    # A 200 reply without a usable ID leaves nothing in state and says why.
    tf(workdir, "state", "rm", ADDRESS)
    api.fault(path="/v1/baremetal/create", method="POST", count=1, status=200,
              body='{"status": "pending"}')
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ('Error creating bare metal server: the reply names no new object (no usable '
            '"SUBID"): {"status": "pending"}' in one_line(proc.stderr))
    assert state(workdir, ADDRESS) is None


@pytest.mark.parametrize(
    "body,message",
    [
        ('  os_id = "230"\n  app_id = "1"\n',
         "Too many OS options have been selected: [app_id os_id] - please select one"),
        ('  label = "no source"\n',
         "You must set one of the following: os_id, app_id, or snapshot_id"),
    ],
    ids=["two-sources", "no-source"],
)
def test_install_source_refused_at_validation(workdir, sim, body, message):
    write(workdir, metal(body))
    proc = tf(workdir, "validate", check=False)
    assert proc.returncode == 1
    assert message in one_line(proc.stderr)
    assert not calls_to(metal_calls(SimAPI(sim)), "/v1/baremetal/create")


def test_import_adopts_the_create_only_inputs_and_reads_the_rest(workdir, api):
    api.configure(pace_ms=0)
    sid = json.loads(api.api("POST", "/v1/baremetal/create", DCID="9", METALPLANID="100",
                             OSID="230", label="imported", tag="blue"))["SUBID"]
    body = ('  os_id = data.nimbo_os.debian.id\n  label = "imported"\n  tag = "blue"\n'
            '  hostname = "h1"\n  enable_ipv6 = true\n')
    write(workdir, metal(body))
    tf(workdir, "import", ADDRESS, sid)
    s = state(workdir, ADDRESS)
    assert s["id"] == sid and s["region_id"] == 9 and s["plan_id"] == 100
    assert (s["os_id"], s["label"], s["tag"]) == ("230", "imported", "blue")
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["enable_ipv6", "hostname"]
    before = len(api.requests())
    apply(workdir)
    assert posts_since(api, before) == []  # nothing is sent for the adopted inputs
    assert_empty_plan(workdir)

    tf(workdir, "state", "rm", ADDRESS)
    proc = tf(workdir, "import", ADDRESS, "999999", check=False)
    assert proc.returncode == 1
    assert "Cannot import non-existent remote object" in one_line(proc.stderr)


LOOKUP_CONFIG = """
data "nimbo_server" "by_label" {
  filter {
    name   = "label"
    values = ["web-lookup"]
  }
}

data "nimbo_server" "by_region" {
  filter {
    name   = "DCID"
    values = ["1"]
  }
}

data "nimbo_bare_metal_server" "by_tag" {
  filter {
    name   = "tag"
    values = ["metal-tag"]
  }
}

data "nimbo_bare_metal_server" "by_ip" {
  filter {
    name   = "main_ip"
    values = ["%s"]
  }
  filter {
    name   = "DCID"
    values = ["1"]
  }
}

output "server" {
  value = [data.nimbo_server.by_label.id, data.nimbo_server.by_label.region_id,
           data.nimbo_server.by_region.id, data.nimbo_server.by_label.plan_id]
}
output "metal" {
  value = [data.nimbo_bare_metal_server.by_tag.id, data.nimbo_bare_metal_server.by_ip.id,
           data.nimbo_bare_metal_server.by_tag.region_id, data.nimbo_bare_metal_server.by_tag.plan_id,
           data.nimbo_bare_metal_server.by_tag.cpu_count]
}
output "password" {
  value     = data.nimbo_bare_metal_server.by_tag.default_password
  sensitive = true
}
"""


def test_the_lookups_select_by_label_tag_region_and_main_ip(workdir, api):
    server_id = json.loads(api.api("POST", "/v1/server/create", DCID="1", VPSPLANID="201",
                                   OSID="230", label="web-lookup"))["SUBID"]
    json.loads(api.api("POST", "/v1/server/create", DCID="9", VPSPLANID="201", OSID="230",
                       label="other"))
    metal_id = json.loads(api.api("POST", "/v1/baremetal/create", DCID="1", METALPLANID="100",
                                  OSID="230", tag="metal-tag"))["SUBID"]
    json.loads(api.api("POST", "/v1/baremetal/create", DCID="9", METALPLANID="100", OSID="230",
                       tag="other"))
    main_ip = json.loads(api.api("GET", "/v1/baremetal/list", SUBID=metal_id))["main_ip"]
    workdir.write(PROVIDER + LOOKUP_CONFIG % main_ip)
    apply(workdir)
    outputs = json.loads(tf(workdir, "output", "-json").stdout)
    # The instance's region ID is text, the bare-metal server's an integer.
    assert outputs["server"]["value"] == [server_id, "1", server_id, "201"]
    assert outputs["metal"]["value"] == [metal_id, metal_id, 1, 100, 4]
    assert outputs["password"]["value"]
    assert outputs["password"]["value"] not in tf(workdir, "apply", "-auto-approve").stdout
    assert_empty_plan(workdir)


def test_the_example_applies_and_destroys(workdir, api):
    root = Path(__file__).resolve().parents[2]
    shutil.copy(root / "examples" / "baremetal" / "main.tf", workdir.path / "main.tf")
    apply(workdir)
    outputs = json.loads(tf(workdir, "output", "-json").stdout)
    s = state(workdir, "nimbo_bare_metal_server.metal")
    assert outputs["server_id"]["value"] == s["id"]
    assert outputs["main_ip"]["value"] == s["main_ip"]
    assert outputs["ipv6"]["value"][0]["v6_network_size"] == "64"
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    assert state(workdir, "nimbo_bare_metal_server.metal") is None
