"""nimbo_server under the real host, against nimbo-sim.

Servers are placed by looked-up region, plan and OS; every apply is followed
by a plan that must be empty; the request log shows the order of the
provider's calls. The simulator lists servers and private networks in a new
order on every reply (see servers.py for the helpers and the fast waits).
"""

import json

import pytest

from harness import tf
from servers import (apply, assert_empty_plan, calls_to, changed_attributes, fast_api, one_line,
                     plan_changes, server, state, write)


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def test_create_from_lookups_then_empty_plan(workdir, api):
    write(workdir, server(body="""
  os_id     = data.nimbo_os.debian.id
  label     = "web 1"
  tag       = "blue"
  hostname  = "web1"
  user_data = "#!/bin/sh\\necho hi\\n"
  enable_ipv6 = true
"""))
    apply(workdir)
    s = state(workdir)
    assert s["region_id"] == 9 and s["plan_id"] == 201 and s["os_id"] == 230
    assert s["app_id"] == 0
    assert s["status"] == "active" and s["power_status"] == "running"
    assert s["location"] == "Frankfurt" and s["os"] == "Debian 12 x64"
    assert s["label"] == "web 1" and s["tag"] == "blue"
    assert s["v6_networks"] and s["v6_networks"][0]["v6_network_size"] == "64"
    assert s["default_password"]

    creates = calls_to(api.server_calls(), "/v1/server/create")
    assert len(creates) == 1
    form = creates[0][2]
    assert form["DCID"] == ["9"] and form["VPSPLANID"] == ["201"] and form["OSID"] == ["230"]
    assert form["label"] == ["web 1"] and form["enable_ipv6"] == ["yes"]
    assert form["notify_activate"] == ["no"]
    assert form["userdata"] == ["IyEvYmluL3NoCmVjaG8gaGkK"]
    # The password is sensitive: the host never prints it.
    shown = tf(workdir, "state", "show", "nimbo_server.web").stdout
    assert s["default_password"] not in shown
    assert_empty_plan(workdir)


def test_label_and_tag_change_sends_tag_first(workdir, api):
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "a"\n  tag = "t1"\n'))
    apply(workdir)
    before = len(api.requests())
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "b"\n  tag = "t2"\n'))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["label", "tag"]
    apply(workdir)
    posts = [(r["path"], r["form"]) for r in api.requests()[before:] if r["method"] == "POST"]
    assert [p for p, _ in posts] == ["/v1/server/tag_set", "/v1/server/label_set"]
    assert posts[0][1]["tag"] == ["t2"] and posts[1][1]["label"] == ["b"]
    s = state(workdir)
    assert (s["label"], s["tag"]) == ("b", "t2")
    assert_empty_plan(workdir)


def test_network_ids_change_attaches_then_detaches(workdir, api):
    a, b, c = api.network(), api.network(), api.network()
    # Configured out of ID order, and listed back in a shuffled one.
    body = '  os_id = data.nimbo_os.debian.id\n  network_ids = {}\n'
    write(workdir, server(body=body.format(json.dumps([b, a]))))
    apply(workdir)
    s = state(workdir)
    assert s["network_ids"] == [b, a]
    assert sorted(s["network_macs"]) == sorted([a, b]) == sorted(s["network_ips"])
    assert_empty_plan(workdir)

    before = len(api.requests())
    write(workdir, server(body=body.format(json.dumps([b, c]))))
    apply(workdir)
    posts = [(r["path"], r["form"]["NETWORKID"]) for r in api.requests()[before:]
             if r["method"] == "POST"]
    assert posts == [("/v1/server/private_network_enable", [c]),
                     ("/v1/server/private_network_disable", [a])]
    s = state(workdir)
    assert s["network_ids"] == [b, c]
    assert sorted(s["network_ips"]) == sorted([b, c])
    for _ in range(3):  # a new listing order each time
        assert_empty_plan(workdir)


def test_app_id_change_in_place_waits_again(workdir, api):
    write(workdir, server(body="  app_id = 1\n"))
    apply(workdir)
    s = state(workdir)
    first_id = s["id"]
    assert (s["app_id"], s["os_id"]) == (1, 186)
    form = calls_to(api.server_calls(), "/v1/server/create")[0][2]
    assert form["OSID"] == ["186"] and form["APPID"] == ["1"]
    assert_empty_plan(workdir)

    before = len(api.requests())
    write(workdir, server(body="  app_id = 2\n"))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    apply(workdir)
    calls = [(r["method"], r["path"]) for r in api.requests()[before:]]
    change_at = calls.index(("POST", "/v1/server/app_change"))
    # Waited again: the server was looked at until it ran again after the change.
    polls = [c for c in calls[change_at + 1:] if c == ("GET", "/v1/server/list")]
    assert len(polls) >= 2
    s = state(workdir)
    assert s["id"] == first_id and s["app_id"] == 2 and s["status"] == "active"
    assert_empty_plan(workdir)


def test_plan_id_change_replaces(workdir, api):
    write(workdir, server())
    apply(workdir)
    first_id = state(workdir)["id"]
    write(workdir, server().replace("data.nimbo_plan.small.id", "202"))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["delete", "create"]]
    apply(workdir)
    s = state(workdir)
    assert s["id"] != first_id and s["plan_id"] == 202
    destroys = calls_to(api.server_calls(), "/v1/server/destroy")
    assert [d[2]["SUBID"] for d in destroys] == [[first_id]]
    assert_empty_plan(workdir)


def test_import_then_plan_changes_only_what_read_cannot_know(workdir, api):
    created = json.loads(api.api("POST", "/v1/server/create", DCID="9", VPSPLANID="201",
                                 OSID="230", label="imported", tag="blue"))
    sid = created["SUBID"]
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "imported"\n'
                               '  tag = "blue"\n'))
    tf(workdir, "import", "nimbo_server.web", sid)
    s = state(workdir)
    assert s["id"] == sid and s["region_id"] == 9 and s["os_id"] == 230 and s["tag"] == "blue"
    assert s["label"] in (None, "")  # the read does not know the label
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["label"]
    apply(workdir)
    assert_empty_plan(workdir)


def test_destroy_detaches_networks_then_destroys(workdir, api):
    a, b = api.network(), api.network()
    write(workdir, server(body=f'  os_id = data.nimbo_os.debian.id\n'
                               f'  network_ids = {json.dumps([a, b])}\n'))
    apply(workdir)
    sid = state(workdir)["id"]
    before = len(api.requests())
    tf(workdir, "destroy", "-auto-approve")
    calls = [(r["method"], r["path"], (r["form"] or {}).get("NETWORKID"))
             for r in api.requests()[before:] if r["path"].startswith("/v1/server/")]
    # Destroy reads the server first; what matters is the tail.
    tail = calls[-4:]
    assert tail[0][:2] == ("GET", "/v1/server/private_networks")
    assert [c[1] for c in tail[1:3]] == ["/v1/server/private_network_disable"] * 2
    assert sorted(c[2][0] for c in tail[1:3]) == sorted([a, b])
    assert tail[3][:2] == ("POST", "/v1/server/destroy")
    listing = api.api("GET", "/v1/server/list")
    assert sid not in listing


def test_vanished_server_is_dropped_without_error(workdir, api):
    write(workdir, server())
    apply(workdir)
    sid = state(workdir)["id"]
    api.api("POST", "/v1/server/destroy", SUBID=sid)
    proc = tf(workdir, "plan", "-detailed-exitcode", check=False)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert "will be created" in proc.stdout
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir) is None


def test_five_servers_in_parallel(workdir, api):
    write(workdir, server(body='  count = 5\n  os_id = data.nimbo_os.debian.id\n'
                               '  label = "web-${count.index}"\n'))
    apply(workdir)
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    servers = [r["values"] for r in shown["values"]["root_module"]["resources"]
               if r["type"] == "nimbo_server"]
    assert len({s["id"] for s in servers}) == 5
    assert all(s["status"] == "active" and s["power_status"] == "running" for s in servers)
    assert sorted(s["label"] for s in servers) == [f"web-{i}" for i in range(5)]
    assert_empty_plan(workdir)


@pytest.mark.parametrize(
    "body,message",
    [
        ("  app_id = 1\n  iso_id = 24\n",
         "Too many options have been selected : [app_id iso_id] : please select one"),
        ("  label = \"no source\"\n", "Error occurred while getting your intended os type"),
        ("  os_id = 230\n  snapshot_id = \"5f0e\"\n", "Please do not set snapshot_id with os_id"),
    ],
    ids=["two-sources", "no-source", "os-with-snapshot"],
)
def test_install_source_refused_before_any_request(workdir, api, body, message):
    write(workdir, server(body=body))
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert message in one_line(proc.stderr)
    assert not calls_to(api.server_calls(), "/v1/server/create")
    assert state(workdir) is None


def test_never_active_times_out_and_keeps_the_id(workdir, api):
    api.configure(pace_ms=10**9)
    write(workdir, server())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    sid = calls_to(api.server_calls(), "/v1/server/list")[0][2]["SUBID"][0]
    assert (f"Error while waiting for Server {sid} to be completed: timeout while waiting for "
            f"state to become 'active' (last state: 'pending', timeout: 1h0m0s)"
            in one_line(proc.stderr))
    s = state(workdir)
    assert s is not None and s["id"] == sid  # kept (tainted), so the host can destroy it
    assert "tainted" in tf(workdir, "state", "show", "nimbo_server.web").stdout


def test_service_error_mid_wait(workdir, api):
    api.fault(path="/v1/server/list", method="GET", count=1, status=500, body="boom")
    write(workdir, server())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    sid = calls_to(api.server_calls(), "/v1/server/list")[0][2]["SUBID"][0]
    assert (f"Error while waiting for Server {sid} to be completed: "
            f"Error retrieving Server {sid} : boom" in one_line(proc.stderr))
    assert state(workdir)["id"] == sid


def test_non_decimal_appid_fails_the_read(workdir, api):
    write(workdir, server())
    apply(workdir)
    sid = state(workdir)["id"]
    record = json.loads(api.api("GET", "/v1/server/list", SUBID=sid))
    record["APPID"] = "abc"
    api.fault(path="/v1/server/list", method="GET", count=100, status=200,
              body=json.dumps(record))
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert ('Error while getting appID for server : parsing "abc": invalid syntax'
            in one_line(proc.stderr))


def test_debug_log_masks_the_server_password(workdir, api, tmp_path):
    write(workdir, server())
    log = tmp_path / "host.log"
    tf(workdir, "apply", "-auto-approve", env={"TF_LOG": "debug", "TF_LOG_PATH": str(log)})
    password = state(workdir)["default_password"]
    text = log.read_text()
    assert "Nimbo API Response Details:" in text
    assert '"default_password": "****"' in text
    assert password and password not in text


def test_import_adopts_the_create_only_inputs_in_place(workdir, api):
    body = ('  os_id = data.nimbo_os.debian.id\n  hostname = "h1"\n  enable_ipv6 = true\n'
            '  notify_activate = true\n  label = "x"\n')
    write(workdir, server(body=body))
    apply(workdir)
    sid = state(workdir)["id"]
    tf(workdir, "state", "rm", "nimbo_server.web")
    tf(workdir, "import", "nimbo_server.web", sid)
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["enable_ipv6", "hostname", "label",
                                              "notify_activate"]
    before = len(api.requests())
    apply(workdir)
    posts = [r["path"] for r in api.requests()[before:] if r["method"] == "POST"]
    assert posts == ["/v1/server/label_set"]  # nothing for the adopted inputs
    s = state(workdir)
    assert s["id"] == sid and (s["hostname"], s["enable_ipv6"], s["notify_activate"]) == \
        ("h1", True, True)
    assert_empty_plan(workdir)
    # From then on a change of such an input replaces the server, as always.
    write(workdir, server(body=body.replace("notify_activate = true", "notify_activate = false")))
    assert [c["change"]["actions"] for c in plan_changes(workdir)] == [["delete", "create"]]


def test_import_of_an_unknown_server_fails(workdir, api):
    write(workdir, server())
    proc = tf(workdir, "import", "nimbo_server.web", "999999", check=False)
    assert proc.returncode == 1
    assert "Cannot import non-existent remote object" in one_line(proc.stderr)
