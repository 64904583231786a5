"""What a user reads in a plan, under the real host: an update plans only
what it changes, the install-source rule fails `validate` and `plan`, an
imported server reads like a created one, and an interrupt ends a create's
wait with the server kept (tainted).
"""

import json
import os
import signal
import subprocess
import time

import pytest

from harness import tf
from servers import (SimAPI, apply, assert_empty_plan, calls_to,
                     changed_attributes, fast_api, one_line, plan_changes, server, state,
                     unknown_attributes, write)

# A resource downstream of the server's address: replaced whenever the plan
# leaves main_ip unknown.
TRIGGERED = """
resource "terraform_data" "watch" {
  triggers_replace = nimbo_server.web.main_ip
}
"""

REINSTALLED = ["app_id", "default_password", "kvm_url", "os", "power_status", "server_state",
               "status"]


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def by_address(changes):
    return {c["address"]: c for c in changes}


def test_label_change_plans_one_attribute(workdir, api):
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "a"\n') + TRIGGERED)
    apply(workdir)
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "b"\n') + TRIGGERED)
    proc = tf(workdir, "plan", "-out=tfplan")
    changes = by_address(plan_changes(workdir))
    web = changes["nimbo_server.web"]
    assert web["change"]["actions"] == ["update"]
    assert unknown_attributes(web) == []
    assert changed_attributes(web) == ["label"]
    assert changes["terraform_data.watch"]["change"]["actions"] == ["no-op"]
    # The plan text shows the one attribute line, and nothing "known after apply".
    text = proc.stdout
    assert "known after apply" not in text
    assert [line.split()[1] for line in text.splitlines()
            if line.strip().startswith("~ ") and "=" in line] == ["label"]
    assert "0 to add, 1 to change, 0 to destroy" in text
    apply(workdir)
    assert state(workdir)["label"] == "b"
    assert_empty_plan(workdir)


def test_os_change_plans_the_reinstall_attributes_unknown(workdir, api):
    write(workdir, server(body="  os_id = 230\n"))
    apply(workdir)
    before = state(workdir)
    write(workdir, server(body="  os_id = 215\n"))
    web = by_address(plan_changes(workdir))["nimbo_server.web"]
    assert web["change"]["actions"] == ["update"]
    assert unknown_attributes(web) == REINSTALLED
    assert changed_attributes(web) == ["os_id"]
    apply(workdir)
    after = state(workdir)
    assert (after["os_id"], after["os"], after["app_id"]) == (215, "Ubuntu 22.04 x64", 0)
    assert after["main_ip"] == before["main_ip"] and after["id"] == before["id"]
    assert_empty_plan(workdir)


def test_network_change_with_label_and_tag(workdir, api):
    a, b = api.network(), api.network()
    body = '  os_id = data.nimbo_os.debian.id\n  network_ids = ["{}"]\n  label = "{}"\n  tag = "{}"\n'
    write(workdir, server(body=body.format(a, "l1", "t1")))
    apply(workdir)
    write(workdir, server(body=body.format(b, "l2", "t2")))
    web = by_address(plan_changes(workdir))["nimbo_server.web"]
    assert unknown_attributes(web) == ["internal_ip", "network_ips", "network_macs"]
    assert changed_attributes(web) == ["label", "network_ids", "tag"]
    before = len(api.requests())
    apply(workdir)
    posts = [r["path"] for r in api.requests()[before:] if r["method"] == "POST"]
    assert posts == ["/v1/server/tag_set", "/v1/server/label_set",
                     "/v1/server/private_network_enable", "/v1/server/private_network_disable"]
    s = state(workdir)
    assert s["network_ids"] == [b] and list(s["network_ips"]) == [b]
    assert_empty_plan(workdir)


@pytest.mark.parametrize(
    "body,message,line",
    [
        ("  app_id = 1\n  iso_id = 24\n",
         "Too many options have been selected : [app_id iso_id] : please select one",
         "iso_id = 24"),
        ("  os_id = 230\n  snapshot_id = \"5f0e\"\n", "Please do not set snapshot_id with os_id",
         'snapshot_id = "5f0e"'),
        ('  label = "no source"\n', "Error occurred while getting your intended os type",
         'resource "nimbo_server" "web"'),
    ],
    ids=["two-sources", "os-with-snapshot", "no-source"],
)
def test_install_source_fails_validate_and_plan(workdir, api, body, message, line):
    write(workdir, server(body=body))
    proc = tf(workdir, "validate", "-json", check=False)
    assert proc.returncode == 1
    diags = [d for d in json.loads(proc.stdout)["diagnostics"] if d["severity"] == "error"]
    assert [one_line(d["summary"]) for d in diags] == [message]
    assert line in diags[0]["snippet"]["code"]
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1 and message in one_line(proc.stderr)
    assert not [r for r in api.requests() if r["path"].startswith("/v1/server/")]


def test_validate_skips_what_only_plan_knows(workdir, api):
    # os_id comes from a lookup: unknown at validate, known (and fine) at plan.
    write(workdir, server())
    tf(workdir, "validate")
    tf(workdir, "plan")
    # Known at plan only, and wrong: plan reports it before any request.
    write(workdir, server(body="  os_id = data.nimbo_os.debian.id\n  app_id = 1\n"))
    tf(workdir, "validate")
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert "Please do not set app_id with os_id" in one_line(proc.stderr)
    assert not calls_to(api.server_calls(), "/v1/server/create")


OUTPUTS = """
output "probe" {
  value = {
    v6_count  = length(nimbo_server.web.v6_networks)
    macs      = length(nimbo_server.web.network_macs)
    ips       = nimbo_server.web.network_ips
    internal  = nimbo_server.web.internal_ip
    tag       = nimbo_server.web.tag
    bandwidth = nimbo_server.web.current_bandwidth
    status    = nimbo_server.web.status
  }
}
"""


def test_import_reads_like_a_create(workdir, api):
    write(workdir, server() + OUTPUTS)
    apply(workdir)
    created = json.loads(tf(workdir, "output", "-json", "probe").stdout)
    assert created["v6_count"] == 0 and created["tag"] == "" and created["ips"] == {}
    sid = state(workdir)["id"]
    assert_empty_plan(workdir)

    tf(workdir, "state", "rm", "nimbo_server.web")
    tf(workdir, "import", "nimbo_server.web", sid)
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert json.loads(tf(workdir, "output", "-json", "probe").stdout) == created


def apply_stuck_in_a_create_wait(workdir, sim):
    """Starts `terraform apply` of a server the simulator keeps "pending" and
    returns once the create was sent: the provider is then in its wait. No
    sped-up clock here, so only a stop can end that wait (10 s before the
    first look, then up to 60 minutes)."""
    api = SimAPI(sim)
    api.configure(pace_ms=10**9)
    write(workdir, server())
    proc = subprocess.Popen(
        [workdir.host.path, "apply", "-auto-approve", "-no-color"],
        cwd=workdir.path, env=workdir.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while not calls_to(api.server_calls(), "/v1/server/create"):
        if proc.poll() is not None or time.monotonic() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            pytest.fail(f"the create was never sent: {proc.communicate()}")
        time.sleep(0.1)
    return proc, api


def processes_in_group(pgid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def test_interrupt_ends_the_create_wait_and_keeps_the_server(workdir, sim):
    proc, api = apply_stuck_in_a_create_wait(workdir, sim)
    try:
        # Ctrl-C in a terminal: SIGINT to the whole foreground process group.
        os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    assert proc.returncode == 1, out + err
    sid = json.loads(api.api("GET", "/v1/server/list")).popitem()[0]
    assert (f"Error while waiting for Server {sid} to be completed: interrupted: the wait for "
            f"state to become 'active' was stopped because the host asked the provider to stop"
            in one_line(err))
    assert state(workdir)["id"] == sid
    assert "tainted" in tf(workdir, "state", "show", "nimbo_server.web").stdout

    # A later apply replaces the tainted server cleanly.
    fast_api(workdir, sim)
    web = by_address(plan_changes(workdir))["nimbo_server.web"]
    assert web["change"]["actions"] == ["delete", "create"]
    apply(workdir)
    s = state(workdir)
    assert s["id"] != sid and s["status"] == "active"
    assert [c[2]["SUBID"] for c in calls_to(api.server_calls(), "/v1/server/destroy")] == [[sid]]
    assert_empty_plan(workdir)


def _label_change_read_back_as(workdir, api, **changed):
    """Creates a server labelled "a", then applies label "b" (without a
    refresh) while the service reads the server back with `changed` too."""
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "a"\n'))
    apply(workdir)
    sid = state(workdir)["id"]
    record = json.loads(api.api("GET", "/v1/server/list", SUBID=sid))
    record.update(label="b", **changed)
    api.fault(path="/v1/server/list", method="GET", count=1000, status=200,
              body=json.dumps(record))
    write(workdir, server(body='  os_id = data.nimbo_os.debian.id\n  label = "b"\n'))
    cmd = [workdir.host.path, "apply", "-auto-approve", "-refresh=false", "-no-color"]
    return subprocess.run(cmd, cwd=workdir.path, env=workdir.env, capture_output=True,
                          text=True, timeout=600)


def test_drifting_charges_are_caught_up_by_the_next_refresh(workdir, api):
    proc = _label_change_read_back_as(workdir, api, pending_charges="1.25")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Provider produced" not in proc.stdout + proc.stderr
    assert state(workdir)["pending_charges"] == "0.00"  # as planned
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir)["pending_charges"] == "1.25"


def test_an_undeclared_change_is_a_host_error_not_a_silent_state(workdir, api):
    proc = _label_change_read_back_as(workdir, api, os="Changed behind the plan")
    out = one_line(proc.stdout + proc.stderr)
    assert proc.returncode == 1
    assert "Provider produced inconsistent result after apply" in out
    assert ".os: was cty.StringVal(\"Debian 12 x64\"), but now cty.StringVal(\"Changed behind " \
           "the plan\")" in out


def test_the_provider_ends_when_its_host_is_killed(workdir, sim):
    proc, _ = apply_stuck_in_a_create_wait(workdir, sim)
    pgid = proc.pid
    assert len(processes_in_group(pgid)) >= 2  # the host and its provider
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait()
    deadline = time.monotonic() + 30
    while processes_in_group(pgid) and time.monotonic() < deadline:
        time.sleep(0.2)
    left = processes_in_group(pgid)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    assert not left, "the provider outlived its host"
