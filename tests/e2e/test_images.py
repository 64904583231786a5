"""Snapshots and ISO images under the real host against nimbo-sim: a server
snapshotted and a second server installed from the snapshot, a server booted
from a private ISO, the waits' failures (an image that vanishes, an ISO never
listed, an interrupt), a snapshot fetched from a URL that completes later,
imports that adopt the inputs the service does not report, and destroy.
"""

import json
import os
import signal
import subprocess
import time

import pytest

from harness import ROOT, tf
from servers import (SimAPI, apply, assert_empty_plan, changed_attributes, fast_api, one_line,
                     plan_changes, server, state, write)

SLOW_PACE = 10**9  # nothing completes unless the clock is moved


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def api_server(api):
    """A server made through the API, installed at once; its ID."""
    api.configure(pace_ms=0)
    reply = api.api("POST", "/v1/server/create", DCID="1", VPSPLANID="201", OSID="230")
    return json.loads(reply)["SUBID"]


def paths(api, method=None):
    return [r["path"] for r in api.requests() if method is None or r["method"] == method]


def form_of(api, path):
    return [r["form"] for r in api.requests() if r["path"] == path]


def tainted(workdir, address):
    return "tainted" in tf(workdir, "state", "show", address).stdout


def test_a_snapshot_installs_a_second_server_and_destroy_removes_all(workdir, api):
    write(workdir, server() + """
resource "nimbo_snapshot" "golden" {
  vps_id      = nimbo_server.web.id
  description = "golden"
}
""" + server("copy", '  snapshot_id = nimbo_snapshot.golden.id\n'))
    apply(workdir)
    snap = state(workdir, "nimbo_snapshot.golden")
    assert snap["status"] == "complete" and snap["description"] == "golden"
    assert snap["vps_id"] == state(workdir)["id"]
    assert snap["os_id"] == "230" and snap["size"] == str(25 << 30)
    copy = state(workdir, "nimbo_server.copy")
    assert copy["snapshot_id"] == snap["id"] and copy["os_id"] == 164
    creates = form_of(api, "/v1/server/create")
    assert [f.get("SNAPSHOTID") for f in creates] == [None, [snap["id"]]]
    assert [f["OSID"] for f in creates] == [["230"], ["164"]]
    assert_empty_plan(workdir)

    # The snapshot data source finds it by its description.
    write(workdir, server() + """
resource "nimbo_snapshot" "golden" {
  vps_id      = nimbo_server.web.id
  description = "golden"
}

data "nimbo_snapshot" "found" {
  filter {
    name   = "description"
    values = [nimbo_snapshot.golden.description]
  }
}

output "found" {
  value = [data.nimbo_snapshot.found.id, data.nimbo_snapshot.found.status]
}
""")
    apply(workdir)  # also destroys the copy
    out = json.loads(tf(workdir, "output", "-json", "found").stdout)
    assert out == [snap["id"], "complete"]

    tf(workdir, "destroy", "-auto-approve")
    assert form_of(api, "/v1/snapshot/destroy") == [{"SNAPSHOTID": [snap["id"]]}]
    assert api.api("GET", "/v1/snapshot/list") == "[]"
    assert api.api("GET", "/v1/server/list") == "[]"


def test_a_private_iso_boots_a_server_and_lookups_find_the_images(workdir, api):
    write(workdir, """
resource "nimbo_iso_private" "rescue" {
  url = "https://images.example/rescue/boot.iso"
}
""" + server("booted", '  iso_id = nimbo_iso_private.rescue.id\n') + """
data "nimbo_iso_public" "memtest" {
  filter {
    name   = "name"
    values = ["Memory Test 6 x64"]
  }
}

output "public" {
  value = [data.nimbo_iso_public.memtest.id, data.nimbo_iso_public.memtest.description]
}
""")
    apply(workdir)
    iso = state(workdir, "nimbo_iso_private.rescue")
    assert iso["status"] == "complete" and iso["filename"] == "boot.iso"
    assert iso["size"] > 0 and len(iso["md5sum"]) == 32 and len(iso["sha512sum"]) == 128
    assert iso["url"] == "https://images.example/rescue/boot.iso"
    booted = state(workdir, "nimbo_server.booted")
    assert booted["iso_id"] == int(iso["id"]) and booted["os_id"] == 159
    assert form_of(api, "/v1/server/create")[0]["ISOID"] == [iso["id"]]
    assert json.loads(tf(workdir, "output", "-json", "public").stdout) == \
        ["204520", "Boots straight into a memory test"]
    assert_empty_plan(workdir)

    workdir.write("""
data "nimbo_iso_private" "by_name" {
  filter {
    name   = "filename"
    values = ["boot.iso"]
  }
}

output "private" {
  value = [data.nimbo_iso_private.by_name.id, data.nimbo_iso_private.by_name.size]
}
""", name="lookup.tf")
    apply(workdir)
    assert json.loads(tf(workdir, "output", "-json", "private").stdout) == [iso["id"], iso["size"]]

    tf(workdir, "destroy", "-auto-approve")
    assert form_of(api, "/v1/iso/destroy") == [{"ISOID": [iso["id"]]}]
    assert api.api("GET", "/v1/iso/list") == "[]"


def test_a_snapshot_that_vanishes_during_its_wait_fails_at_once_and_is_kept_tainted(workdir, api):
    vps = api_server(api)
    api.configure(pace_ms=SLOW_PACE)
    # From the first look on, the service lists no such snapshot.
    api.fault(path="/v1/snapshot/list", method="GET", count=1000, status=200, body="[]")
    write(workdir, f'resource "nimbo_snapshot" "snap" {{\n  vps_id = "{vps}"\n}}\n')
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    sid = state(workdir, "nimbo_snapshot.snap")["id"]
    assert sid
    assert (f"Error while waiting for Snapshot {sid} to be completed: unexpected state '', wanted "
            f"target 'complete'. last error: " in one_line(proc.stderr))
    assert paths(api, "GET").count("/v1/snapshot/list") == 1, "the first miss ends the wait"
    assert tainted(workdir, "nimbo_snapshot.snap")


def test_an_iso_never_listed_fails_after_the_not_found_limit(workdir, api):
    api.fault(path="/v1/iso/list", method="GET", count=1000, status=200, body="[]")
    write(workdir, 'resource "nimbo_iso_private" "iso" {\n  url = "http://images.example/a.iso"\n}\n')
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    iso = state(workdir, "nimbo_iso_private.iso")["id"]
    assert (f"Error while waiting for ISO {iso} to be completed: couldn't find resource "
            f"(61 retries)" in one_line(proc.stderr))
    assert paths(api, "GET").count("/v1/iso/list") == 61  # 60 misses tolerated
    assert tainted(workdir, "nimbo_iso_private.iso")

    # A URL the service will not fetch stores nothing.
    write(workdir, 'resource "nimbo_iso_private" "iso" {\n  url = "ftp://images.example/a.iso"\n}\n')
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ("Error creating ISO : Invalid URL: only well-formed http and https URLs can be fetched"
            in one_line(proc.stderr))


def test_a_snapshot_from_url_stores_pending_and_a_refresh_records_complete(workdir, api):
    api.configure(pace_ms=SLOW_PACE)
    write(workdir, 'resource "nimbo_snapshot_from_url" "img" {\n'
                   '  url = "https://images.example/disk.raw?sig=secret"\n}\n')
    apply(workdir)
    img = state(workdir, "nimbo_snapshot_from_url.img")
    assert img["status"] == "pending" and img["size"] == "0" and img["description"] == "disk.raw"
    assert "/v1/snapshot/create_from_url" in paths(api)
    assert_empty_plan(workdir)

    api.control("/sim/clock", {"advance_ms": 2 * SLOW_PACE})
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    img = state(workdir, "nimbo_snapshot_from_url.img")
    assert img["status"] == "complete" and img["size"] != "0"
    assert_empty_plan(workdir)


def test_imports_adopt_the_inputs_the_service_does_not_report(workdir, api):
    vps = api_server(api)
    api.configure(pace_ms=0)
    config = f"""
resource "nimbo_snapshot" "snap" {{
  vps_id = "{vps}"
}}

resource "nimbo_snapshot_from_url" "img" {{
  url = "https://images.example/disk.raw"
}}

resource "nimbo_iso_private" "iso" {{
  url = "https://images.example/boot.iso"
}}
"""
    write(workdir, config)
    apply(workdir)
    ids = {a: state(workdir, a)["id"] for a in
           ("nimbo_snapshot.snap", "nimbo_snapshot_from_url.img", "nimbo_iso_private.iso")}
    for address, rid in ids.items():
        tf(workdir, "state", "rm", address)
        tf(workdir, "import", address, rid)
        assert state(workdir, address)["id"] == rid
    assert state(workdir, "nimbo_snapshot.snap")["vps_id"] is None
    assert state(workdir, "nimbo_iso_private.iso")["status"] == "complete"

    changes = {c["address"]: c for c in plan_changes(workdir)}
    assert {a: c["change"]["actions"] for a, c in changes.items()} == \
        {a: ["update"] for a in ids}, "adopted in place, never replaced"
    assert changed_attributes(changes["nimbo_snapshot.snap"]) == ["vps_id"]
    assert changed_attributes(changes["nimbo_snapshot_from_url.img"]) == ["url"]
    assert changed_attributes(changes["nimbo_iso_private.iso"]) == ["url"]
    before = len(api.requests())
    apply(workdir)
    assert [r for r in api.requests()[before:] if r["method"] == "POST"] == []
    assert state(workdir, "nimbo_snapshot.snap")["vps_id"] == vps
    assert_empty_plan(workdir)

    # An ID the service does not list is no object to import.
    tf(workdir, "state", "rm", "nimbo_iso_private.iso")
    proc = tf(workdir, "import", "nimbo_iso_private.iso", "999999", check=False)
    assert proc.returncode == 1
    assert "Cannot import non-existent remote object" in one_line(proc.stderr)


def test_interrupt_ends_a_snapshot_wait_and_keeps_the_snapshot(workdir, sim):
    # No sped-up clock here: the snapshot stays "pending", so only the stop
    # can end the wait (10 s before the first look, then up to 60 minutes).
    api = SimAPI(sim)
    vps = api_server(api)
    api.configure(pace_ms=SLOW_PACE)
    write(workdir, f'resource "nimbo_snapshot" "snap" {{\n  vps_id = "{vps}"\n}}\n')
    proc = subprocess.Popen(
        [workdir.host.path, "apply", "-auto-approve", "-no-color"],
        cwd=workdir.path, env=workdir.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while "/v1/snapshot/create" not in paths(api):
            assert proc.poll() is None, proc.communicate()
            assert time.monotonic() < deadline, "the create was never sent"
            time.sleep(0.1)
        # Ctrl-C in a terminal: SIGINT to the whole foreground process group.
        os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    assert proc.returncode == 1, out + err
    sid = json.loads(api.api("GET", "/v1/snapshot/list")).popitem()[0]
    assert (f"Error while waiting for Snapshot {sid} to be completed: interrupted: the wait for "
            f"state to become 'complete' was stopped because the host asked the provider to stop"
            in one_line(err))
    assert state(workdir, "nimbo_snapshot.snap")["id"] == sid
    assert tainted(workdir, "nimbo_snapshot.snap")


def test_the_images_example_applies_and_destroys(workdir, api):
    example = (ROOT / "examples" / "images" / "main.tf").read_text()
    workdir.write(example, header=False)
    # Quicker requests than the provider's default pause.
    workdir.write('provider "nimbo" {\n  rate_limit = 1\n}\n', name="override.tf")
    apply(workdir)
    out = json.loads(tf(workdir, "output", "-json").stdout)
    assert out["iso"]["value"]["filename"] == "netinst.iso"
    assert state(workdir, "nimbo_server.clone")["snapshot_id"] == out["snapshot"]["value"]["id"]
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    assert api.api("GET", "/v1/server/list") == "[]"
    assert api.api("GET", "/v1/snapshot/list") == "[]"
