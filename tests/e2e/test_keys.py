"""nimbo_ssh_key, nimbo_startup_script and nimbo_user under the real host,
against nimbo-sim: a server created with keys and a script from these
resources, in-place changes, access rights (kept in the configured order,
left alone when not configured), imports, objects deleted behind the
provider's back, the data sources, and a trace log that never holds a
user's password or API key.

The simulator lists every kind in a new order on each reply and lists a
user's rights in its own order (see servers.py for the helpers).
"""

import json
import shutil
import urllib.parse

import pytest

from harness import ROOT, tf
from servers import (apply, assert_empty_plan, changed_attributes, fast_api, one_line,
                     plan_changes, server, state, write)

KEY_A = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyAlaptop a@laptop"
KEY_B = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyBdesk b@desk"
PASSWORD = "Pa55 w&rd=e2e%!"


@pytest.fixture
def api(workdir, sim):
    return fast_api(workdir, sim)


def ssh_key(name="laptop", label=None, key=KEY_A):
    return (f'resource "nimbo_ssh_key" "{name}" {{\n'
            f'  name    = "{label or name}"\n  ssh_key = "{key}"\n}}\n')


def script(name="boot", text="#!/bin/sh\\necho hi\\n", extra=""):
    return (f'resource "nimbo_startup_script" "{name}" {{\n'
            f'  name   = "{name}"\n  script = "{text}"\n{extra}}}\n')


def user(acl=None, name="Ann", password=PASSWORD, extra=""):
    acl_line = "" if acl is None else f"  acl = {json.dumps(acl)}\n"
    return ('resource "nimbo_user" "ops" {\n'
            f'  name     = "{name}"\n  email    = "ann@example.com"\n'
            f'  password = {json.dumps(password)}\n{acl_line}{extra}}}\n')


def posts(api, before, prefix):
    """(path, form) of the POSTs under `prefix` since request `before`."""
    return [(r["path"], r["form"]) for r in api.requests()[before:]
            if r["method"] == "POST" and r["path"].startswith(prefix)]


def listed(api, kind):
    body = api.api("GET", f"/v1/{kind}/list")
    return json.loads(body) if body != "[]" else {}


def listed_user(api, uid):
    users = listed(api, "user") or []
    return next(u for u in users if u["USERID"] == uid)


def actions(workdir):
    return {c["address"]: c["change"]["actions"] for c in plan_changes(workdir)}


def test_server_takes_keys_and_script_then_both_change_in_place(workdir, api):
    boot = script()
    body = ("  os_id = data.nimbo_os.debian.id\n"
            "  ssh_key_ids = [nimbo_ssh_key.laptop.id, nimbo_ssh_key.desk.id]\n"
            "  script_id = nimbo_startup_script.boot.id\n")
    write(workdir, ssh_key() + ssh_key("desk", key=KEY_B) + boot + server(body=body))
    apply(workdir)
    laptop, desk = state(workdir, "nimbo_ssh_key.laptop"), state(workdir, "nimbo_ssh_key.desk")
    sc = state(workdir, "nimbo_startup_script.boot")
    assert laptop["ssh_key"] == KEY_A and laptop["date_created"]
    assert sc["type"] == "boot" and sc["script"] == "#!/bin/sh\necho hi\n"
    form = [f for p, f in posts(api, 0, "/v1/server/create")][0]
    assert form["SSHKEYID"] == [f"{laptop['id']},{desk['id']}"]
    assert form["SCRIPTID"] == [sc["id"]]
    assert_empty_plan(workdir)

    # A rename and a new script text change those two objects in place; the
    # server that uses them stays.
    write(workdir, ssh_key(label="laptop 2") + ssh_key("desk", key=KEY_B)
          + script(text="#!/bin/sh\\necho new\\n") + server(body=body))
    changes = {c["address"]: c for c in plan_changes(workdir)}
    assert changes["nimbo_ssh_key.laptop"]["change"]["actions"] == ["update"]
    assert changed_attributes(changes["nimbo_ssh_key.laptop"]) == ["name"]
    assert changes["nimbo_startup_script.boot"]["change"]["actions"] == ["update"]
    assert changed_attributes(changes["nimbo_startup_script.boot"]) == ["script"]
    assert changes["nimbo_server.web"]["change"]["actions"] == ["no-op"]
    before = len(api.requests())
    apply(workdir)
    sent = dict(posts(api, before, "/v1/"))
    assert sent["/v1/sshkey/update"] == {"SSHKEYID": [laptop["id"]], "name": ["laptop 2"],
                                         "ssh_key": [KEY_A]}
    assert sent["/v1/startupscript/update"] == {"SCRIPTID": [sc["id"]], "name": ["boot"],
                                                "script": ["#!/bin/sh\necho new\n"]}
    assert state(workdir, "nimbo_ssh_key.laptop")["name"] == "laptop 2"
    assert state(workdir, "nimbo_startup_script.boot")["script"] == "#!/bin/sh\necho new\n"
    assert_empty_plan(workdir)

    tf(workdir, "destroy", "-auto-approve")
    assert listed(api, "sshkey") == {} and listed(api, "startupscript") == {}


def test_script_type_left_out_keeps_the_service_choice_and_another_replaces(workdir, api):
    write(workdir, script("chain", extra='  type = "pxe"\n') + script())
    apply(workdir)
    assert state(workdir, "nimbo_startup_script.chain")["type"] == "pxe"
    form = [f for p, f in posts(api, 0, "/v1/startupscript/create") if f["name"] == ["boot"]][0]
    assert "type" not in form
    assert_empty_plan(workdir)
    old = state(workdir, "nimbo_startup_script.boot")["id"]
    write(workdir, script("chain", extra='  type = "pxe"\n') + script(extra='  type = "pxe"\n'))
    assert actions(workdir)["nimbo_startup_script.boot"] == ["delete", "create"]
    apply(workdir)
    new = state(workdir, "nimbo_startup_script.boot")
    assert new["id"] != old and new["type"] == "pxe"
    assert_empty_plan(workdir)


def test_user_rights_keep_the_configured_order_and_changes_send_the_password(workdir, api):
    write(workdir, user(acl=["dns", "billing"], extra="  api_enabled = true\n"))
    apply(workdir)
    u = state(workdir, "nimbo_user.ops")
    # The service lists the rights in its own order; the state keeps ours.
    assert listed_user(api, u["id"])["acls"] == ["billing", "dns"]
    assert u["acl"] == ["dns", "billing"] and u["api_enabled"] is True
    assert u["api_key"]
    form = posts(api, 0, "/v1/user/create")[0][1]
    assert form["acls[]"] == ["dns", "billing"] and form["api_enabled"] == ["yes"]
    assert form["password"] == ["****"]  # sent (the simulator's log masks it)
    for _ in range(2):
        assert_empty_plan(workdir)

    # A real change of rights shows, and the update sends the whole user.
    write(workdir, user(acl=["dns", "support"], extra="  api_enabled = true\n"))
    changes = plan_changes(workdir)
    assert [c["change"]["actions"] for c in changes] == [["update"]]
    assert changed_attributes(changes[0]) == ["acl"]
    before = len(api.requests())
    apply(workdir)
    (path, form), = posts(api, before, "/v1/user/")
    assert path == "/v1/user/update"
    assert form == {"USERID": [u["id"]], "acls[]": ["dns", "support"], "api_enabled": ["yes"],
                    "email": ["ann@example.com"], "name": ["Ann"], "password": ["****"]}
    assert listed_user(api, u["id"])["acls"] == ["support", "dns"]
    after = state(workdir, "nimbo_user.ops")
    assert after["acl"] == ["dns", "support"] and after["api_key"] == u["api_key"]
    assert_empty_plan(workdir)


def test_user_without_acl_leaves_the_rights_alone(workdir, api):
    write(workdir, user())
    apply(workdir)
    uid = state(workdir, "nimbo_user.ops")["id"]
    assert "acls[]" not in posts(api, 0, "/v1/user/create")[0][1]
    assert state(workdir, "nimbo_user.ops")["acl"] == []
    assert_empty_plan(workdir)

    # Rights granted elsewhere are recorded, never planned away.
    api.api("POST", "/v1/user/update", USERID=uid, **{"acls[]": ["support", "dns"]})
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-auto-approve", "-refresh-only")
    assert state(workdir, "nimbo_user.ops")["acl"] == ["support", "dns"]

    # An update of something else sends no rights, and they stay.
    write(workdir, user(name="Ann B"))
    before = len(api.requests())
    apply(workdir)
    (path, form), = posts(api, before, "/v1/user/")
    assert path == "/v1/user/update" and "acls[]" not in form and form["password"] == ["****"]
    assert listed_user(api, uid)["acls"] == ["support", "dns"]
    assert_empty_plan(workdir)

    # An empty list cannot take the rights away: refused by the update,
    # before anything is sent (a plan cannot tell it from a replacement).
    write(workdir, user(acl=[], name="Ann B"))
    before = len(api.requests())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert ("`acl` is empty, but the user holds access rights (support, dns)"
            in one_line(proc.stderr)), proc.stderr
    assert posts(api, before, "/v1/") == []


def test_user_created_with_an_empty_acl_holds_no_rights(workdir, api):
    write(workdir, user(acl=[]))
    apply(workdir)
    u = state(workdir, "nimbo_user.ops")
    assert u["acl"] == [] and listed_user(api, u["id"])["acls"] == []
    assert "acls[]" not in posts(api, 0, "/v1/user/create")[0][1]
    assert_empty_plan(workdir)
    # From none to some and back is not possible: some is fine.
    write(workdir, user(acl=["billing"]))
    apply(workdir)
    assert listed_user(api, u["id"])["acls"] == ["billing"]
    assert_empty_plan(workdir)


def test_import_each_type(workdir, api):
    kid = json.loads(api.api("POST", "/v1/sshkey/create", name="laptop", ssh_key=KEY_A))["SSHKEYID"]
    sid = str(json.loads(api.api("POST", "/v1/startupscript/create", name="boot",
                                 script="#!/bin/sh\necho hi\n"))["SCRIPTID"])
    created = json.loads(api.api("POST", "/v1/user/create", email="ann@example.com", name="Ann",
                                 password="old-password", api_enabled="no",
                                 **{"acls[]": ["dns", "billing"]}))
    uid = created["USERID"]
    write(workdir, ssh_key() + script() + user(acl=["billing", "dns"]))
    for address, oid in (("nimbo_ssh_key.laptop", kid), ("nimbo_startup_script.boot", sid),
                         ("nimbo_user.ops", uid)):
        tf(workdir, "import", address, oid)
    u = state(workdir, "nimbo_user.ops")
    assert (u["name"], u["email"], u["acl"]) == ("Ann", "ann@example.com", ["billing", "dns"])
    assert not u["api_enabled"]
    assert u["password"] in (None, "") and u["api_key"] in (None, "")
    assert state(workdir, "nimbo_startup_script.boot")["type"] == "boot"

    # Only the user's password is planned, in place, and the apply sends it.
    changes = [c for c in plan_changes(workdir) if c["change"]["actions"] != ["no-op"]]
    assert [(c["address"], c["change"]["actions"]) for c in changes] == [
        ("nimbo_user.ops", ["update"])]
    assert changed_attributes(changes[0]) == ["password"]
    before = len(api.requests())
    apply(workdir)
    (path, form), = posts(api, before, "/v1/")
    assert path == "/v1/user/update" and form["password"] == ["****"]
    assert form["acls[]"] == ["billing", "dns"]
    assert_empty_plan(workdir)


def test_objects_deleted_behind_the_provider_are_planned_again(workdir, api):
    write(workdir, ssh_key() + script() + user(acl=["dns"]))
    apply(workdir)
    ids = {a: state(workdir, a)["id"] for a in
           ("nimbo_ssh_key.laptop", "nimbo_startup_script.boot", "nimbo_user.ops")}
    api.api("POST", "/v1/sshkey/destroy", SSHKEYID=ids["nimbo_ssh_key.laptop"])
    api.api("POST", "/v1/startupscript/destroy", SCRIPTID=ids["nimbo_startup_script.boot"])
    api.api("POST", "/v1/user/delete", USERID=ids["nimbo_user.ops"])
    planned = actions(workdir)
    assert planned == {a: ["create"] for a in ids}, planned
    apply(workdir)
    for address, old in ids.items():
        assert state(workdir, address)["id"] != old
    assert len(listed(api, "sshkey")) == 1 and len(listed(api, "user")) == 1
    assert_empty_plan(workdir)


def test_data_sources_find_one_object_or_count_the_users(workdir, api):
    kid = json.loads(api.api("POST", "/v1/sshkey/create", name="laptop", ssh_key=KEY_A))["SSHKEYID"]
    api.api("POST", "/v1/sshkey/create", name="desk", ssh_key=KEY_B)
    sid = str(json.loads(api.api("POST", "/v1/startupscript/create", name="boot", type="pxe",
                                 script="chain"))["SCRIPTID"])
    for email in ("a@example.com", "b@example.com"):
        api.api("POST", "/v1/user/create", email=email, name="Ann", password="long-password",
                **{"acls[]": ["dns"]})
    lookups = """
data "nimbo_ssh_key" "laptop" {
  filter {
    name   = "name"
    values = ["laptop"]
  }
}
data "nimbo_startup_script" "boot" {
  filter {
    name   = "SCRIPTID"
    values = ["%s"]
  }
}
data "nimbo_user" "b" {
  filter {
    name   = "email"
    values = ["b@example.com"]
  }
}
output "key" { value = [data.nimbo_ssh_key.laptop.id, data.nimbo_ssh_key.laptop.ssh_key] }
output "script" { value = [data.nimbo_startup_script.boot.type, data.nimbo_startup_script.boot.script] }
output "user" { value = [data.nimbo_user.b.api_enabled, data.nimbo_user.b.acl] }
""" % sid
    workdir.write('provider "nimbo" {}\n' + lookups)
    apply(workdir)
    out = json.loads(tf(workdir, "output", "-json").stdout)
    assert out["key"]["value"] == [kid, KEY_A]
    assert out["script"]["value"] == ["pxe", "chain"]
    assert out["user"]["value"] == ["yes", ["dns"]]

    workdir.write('provider "nimbo" {}\n' + """
data "nimbo_user" "anns" {
  filter {
    name   = "name"
    values = ["Ann"]
  }
}
""")
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert ("your search returned too many results : 2. Please refine your search to be more "
            "specific") in one_line(proc.stderr)


def test_trace_log_never_holds_the_password_or_the_users_api_key(workdir, api, tmp_path):
    big = "".join(f"echo line-{i}-marker-Zq7\\n" for i in range(3000))  # about 75 KB
    log = tmp_path / "trace.log"
    env = {"TF_LOG": "TRACE", "TF_LOG_PATH": str(log)}
    outputs = []
    write(workdir, user(acl=["dns"]) + script("big", text=big))
    outputs.append(tf(workdir, "apply", "-auto-approve", env=env))
    new_password = "N3w p@ss&word=" + "x" * 3
    write(workdir, user(acl=["dns", "billing"], password=new_password) + script("big", text=big))
    outputs.append(tf(workdir, "plan", env=env))
    outputs.append(tf(workdir, "apply", "-auto-approve", env=env))
    u = state(workdir, "nimbo_user.ops")
    api_key = u["api_key"]
    assert api_key and u["password"] == new_password

    # The password as written, as a form encodes it, and as JSON escapes it.
    secrets = []
    for secret in (PASSWORD, new_password, api_key):
        secrets += [secret, urllib.parse.quote_plus(secret), json.dumps(secret)[1:-1]]
    text = log.read_text(errors="replace")
    assert "POST /v1/user/update" in text or "/v1/user/update" in text  # the log is there
    shown = text + "".join(p.stdout + p.stderr for p in outputs)
    for secret in secrets:
        assert secret not in shown, "a secret reached the log or the output"

    # The script is logged once per exchange that carries it (the create's
    # request and each listing's reply), never copied again by the provider.
    carried = sum(1 for r in api.requests()
                  if r["path"] in ("/v1/startupscript/create", "/v1/startupscript/list"))
    assert 0 < text.count("line-2999-marker-Zq7") <= carried


def test_keys_example_runs(workdir, api):
    shutil.copy(ROOT / "examples" / "keys" / "main.tf", workdir.path / "main.tf")
    env = {"TF_VAR_ops_password": "example pass 1"}
    tf(workdir, "apply", "-auto-approve", env=env)
    out = json.loads(tf(workdir, "output", "-json").stdout)
    form = [f for p, f in posts(api, 0, "/v1/server/create")][0]
    keys = {k["name"]: k["SSHKEYID"] for k in listed(api, "sshkey").values()}
    assert form["SSHKEYID"] == [f"{keys['laptop']},{keys['ci']}"]
    assert form["SCRIPTID"] == list(listed(api, "startupscript"))
    assert listed_user(api, out["ops_user_id"]["value"])["acls"] == [
        "provisioning", "dns", "firewall"]
    proc = tf(workdir, "plan", "-detailed-exitcode", env=env, check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    tf(workdir, "destroy", "-auto-approve", env=env)
    assert listed(api, "sshkey") == {} and listed(api, "user") == {}


# An hour of the simulator's clock: new keys, scripts and users stay out of
# their listings until the test moves the clock past it.
LISTING_DELAY_MS = 3_600_000


def test_key_script_and_user_created_while_the_listing_lags(workdir, api):
    api.configure(listing_delay_ms=LISTING_DELAY_MS)
    body = ("  os_id = data.nimbo_os.debian.id\n"
            "  ssh_key_ids = [nimbo_ssh_key.laptop.id]\n"
            "  script_id = nimbo_startup_script.boot.id\n")
    write(workdir, ssh_key() + script() + user(acl=["dns"]) + server(body=body))
    proc = tf(workdir, "apply", "-auto-approve", env={"TF_LOG": "WARN"})
    key = state(workdir, "nimbo_ssh_key.laptop")
    sc = state(workdir, "nimbo_startup_script.boot")
    u = state(workdir, "nimbo_user.ops")
    assert key is not None and key["id"].startswith("key"), "the created key was lost"
    assert sc is not None and sc["id"] and u is not None and u["id"]
    assert (key["name"], key["ssh_key"]) == ("laptop", KEY_A)
    assert u["api_key"], "the key only the create reply holds was lost"
    assert "Nimbo SSH key (" + key["id"] + ") is not listed yet after its create" in proc.stderr
    # The server was created with the IDs the creates gave; nothing named an
    # object with an empty ID.
    form = [f for p, f in posts(api, 0, "/v1/server/create")][0]
    assert (form["SSHKEYID"], form["SCRIPTID"]) == ([key["id"]], [sc["id"]])
    for r in api.requests():
        fields = r["form"] if r["method"] == "POST" else r["query"]
        for name in ("SSHKEYID", "SCRIPTID", "USERID"):
            for value in fields.get(name, []):
                assert value and "" not in value.split(","), (r["path"], fields)

    # Listed at last: a refresh records them as the service has them.
    api.control("/sim/clock", {"advance_ms": LISTING_DELAY_MS})
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_ssh_key.laptop")["date_created"]
    assert state(workdir, "nimbo_startup_script.boot")["type"] == "boot"
    assert state(workdir, "nimbo_user.ops")["api_key"] == u["api_key"]
    assert listed_user(api, u["id"])["acls"] == ["dns"]
    assert_empty_plan(workdir)
    tf(workdir, "destroy", "-auto-approve")
    assert listed(api, "sshkey") == {} and listed(api, "user") == {}


# --- A replacement is never refused by a rule about updates in place; the
# checks left to the service.


def test_replacing_a_user_that_holds_rights_with_an_empty_acl(workdir, api):
    write(workdir, user(acl=["dns"]))
    apply(workdir)
    old = state(workdir, "nimbo_user.ops")
    write(workdir, user(acl=[]))
    # In place the rights cannot be taken away; a replacement can.
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1 and "`acl` is empty" in one_line(proc.stderr)
    tf(workdir, "apply", "-auto-approve", "-replace=nimbo_user.ops")
    new = state(workdir, "nimbo_user.ops")
    assert new["id"] != old["id"] and new["acl"] == []
    assert listed_user(api, new["id"])["acls"] == []
    assert all(u["USERID"] != old["id"] for u in listed(api, "user"))
    assert_empty_plan(workdir)

    # A tainted user is replaced the same way.
    write(workdir, user(acl=["dns"]))
    apply(workdir)
    write(workdir, user(acl=[]))
    tf(workdir, "taint", "nimbo_user.ops")
    tf(workdir, "apply", "-auto-approve")
    assert state(workdir, "nimbo_user.ops")["acl"] == []
    assert_empty_plan(workdir)


def test_a_right_listed_twice_is_granted_once_and_plans_stay_empty(workdir, api):
    write(workdir, user(acl=["dns", "billing", "dns"]))
    tf(workdir, "validate")
    apply(workdir)
    u = state(workdir, "nimbo_user.ops")
    assert u["acl"] == ["dns", "billing", "dns"]
    assert listed_user(api, u["id"])["acls"] == ["billing", "dns"]
    assert_empty_plan(workdir)
    tf(workdir, "apply", "-refresh-only", "-auto-approve")
    assert state(workdir, "nimbo_user.ops")["acl"] == ["dns", "billing", "dns"]
    assert_empty_plan(workdir)


def unnamed_key():
    return ssh_key().replace('name    = "laptop"', 'name    = ""')


def test_empty_texts_are_left_to_the_service_at_create(workdir, api):
    write(workdir, unnamed_key() + script(text="") + user(name=""))
    tf(workdir, "validate")
    proc = tf(workdir, "apply", "-auto-approve", "-parallelism=1", check=False)
    assert proc.returncode == 1
    text = one_line(proc.stderr)
    assert "Error creating SSH key: Invalid name" in text, text
    assert "Error creating startup script: Invalid script" in text, text
    assert "error creating user: Invalid name" in text, text
    assert listed(api, "sshkey") == {} and listed(api, "startupscript") == {}
    assert not listed(api, "user")


def test_emptying_a_name_in_place_fails_before_the_update(workdir, api):
    write(workdir, ssh_key() + user())
    apply(workdir)
    key = state(workdir, "nimbo_ssh_key.laptop")
    write(workdir, unnamed_key() + user())
    before = len(api.requests())
    proc = tf(workdir, "apply", "-auto-approve", check=False)
    assert proc.returncode == 1
    assert (f"Error updating SSH key ({key['id']}): `name` cannot be emptied in place"
            in one_line(proc.stderr)), proc.stderr
    assert posts(api, before, "/v1/") == []
    assert state(workdir, "nimbo_ssh_key.laptop") == key
