"""A user's write-only password (`password_wo`) under the real host, against
nimbo-sim: it is sent at creation and with the update that a new
`password_wo_version` plans, and never lands in a plan, in `terraform show
-json` or in the state file, after create, update and import alike. The
simulator keeps its own state in a file here, which is where the password
sent is seen (its request log masks passwords). A release that cannot keep
write-only arguments out of state (1.0.11; 0.11.14 over protocol 4;
OpenTofu 1.7.5) is
refused at validation with the reason.
"""

import json
import subprocess

import pytest

from harness import ROOT, Sim, sim_bin, tf
from servers import apply, assert_empty_plan, changed_attributes, fast_api, one_line, plan_changes
from test_compat import DEV, RELEASES, ReleaseWorkdir, header, host_binary

FIRST = "wo-first-Secret-1"
SECOND = "wo-second-Secret-2"
ADOPTED = "wo-adopted-Secret-3"
REFUSED = "Write-only argument not supported by this Terraform release"


class StatefulSim(Sim):
    """nimbo-sim keeping its state in `state_file` (passwords included)."""

    def __init__(self, binary, state_file, api_key="test-api-key"):
        self.api_key = api_key
        self.state_file = state_file
        self.proc = subprocess.Popen(
            [str(binary), "--listen", "127.0.0.1:0", "--api-key", api_key,
             "--state-file", str(state_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            err = self.proc.stderr.read()
            self.stop()
            raise RuntimeError(f"nimbo-sim printed no URL: {err}")

    def password(self, uid):
        return json.loads(self.state_file.read_text())["users"][uid]["password"]


@pytest.fixture
def stateful(tmp_path, workdir):
    if workdir.host.name == "tofu":
        pytest.skip("OpenTofu 1.7 keeps no write-only arguments out of state: its refusal "
                    "is tested by test_release_without_write_only_refuses_it_at_validation")
    binary = sim_bin()
    if not binary.exists():
        pytest.skip(f"nimbo-sim not built: {binary}")
    s = StatefulSim(binary, tmp_path / "sim-state.json")
    workdir.env.update(s.env)
    yield s
    s.stop()


@pytest.fixture
def api(workdir, stateful):
    return fast_api(workdir, stateful)


def user(password, version=None):
    version_line = "" if version is None else f"  password_wo_version = {version}\n"
    return ('provider "nimbo" {\n  rate_limit = 1\n}\n\n'
            'resource "nimbo_user" "ops" {\n  name        = "Ann"\n'
            f'  email       = "ann@example.com"\n  password_wo = "{password}"\n{version_line}'
            '  acl         = ["dns"]\n}\n')


def password_posts(api, before):
    """(path, whether a password was sent) of the user POSTs since `before`."""
    return [(r["path"], "password" in r["form"]) for r in api.requests()[before:]
            if r["method"] == "POST" and r["path"].startswith("/v1/user/")]


def assert_nowhere(workdir, *secrets):
    """No secret in the state file, in `terraform show -json`, or in what a
    saved plan plans."""
    shown = tf(workdir, "show", "-json").stdout
    raw = (workdir.path / "terraform.tfstate").read_text()
    tf(workdir, "plan", "-out=tfplan")
    plan = json.loads(tf(workdir, "show", "-json", "tfplan").stdout)
    # The plan's copy of the configuration holds what main.tf holds; its
    # planned values, changes and prior state must not.
    plan.pop("configuration", None)
    planned = json.dumps(plan)
    for secret in secrets:
        for name, text in (("state file", raw), ("show -json", shown), ("plan", planned)):
            assert secret not in text, f"the password is in the {name}"
    values = json.loads(shown)["values"]["root_module"]["resources"][0]["values"]
    assert values["password_wo"] is None and values["password"] is None


def test_password_is_sent_and_never_stored(workdir, api, stateful):
    workdir.write(user(FIRST, version=1))
    apply(workdir)
    uid = json.loads((workdir.path / "terraform.tfstate").read_text())[
        "resources"][0]["instances"][0]["attributes"]["id"]
    assert password_posts(api, 0) == [("/v1/user/create", True)]
    assert stateful.password(uid) == FIRST
    assert_nowhere(workdir, FIRST)
    assert_empty_plan(workdir)

    # A new value alone is not seen: nothing of it is stored to compare.
    workdir.write(user(SECOND, version=1))
    assert_empty_plan(workdir)

    # A new version plans the update that sends it, once.
    workdir.write(user(SECOND, version=2))
    (change,) = plan_changes(workdir)
    assert change["change"]["actions"] == ["update"]
    assert changed_attributes(change) == ["password_wo_version"]
    before = len(api.requests())
    apply(workdir)
    assert password_posts(api, before) == [("/v1/user/update", True)]
    assert stateful.password(uid) == SECOND
    assert_nowhere(workdir, FIRST, SECOND)
    before = len(api.requests())
    assert_empty_plan(workdir)
    assert password_posts(api, before) == []


def test_imported_user_gets_the_password_once_and_stores_none(workdir, api, stateful):
    created = json.loads(api.api("POST", "/v1/user/create", email="ann@example.com", name="Ann",
                                 password="old-password", api_enabled="no",
                                 **{"acls[]": ["dns"]}))
    uid = created["USERID"]
    workdir.write(user(ADOPTED, version=1))
    tf(workdir, "import", "nimbo_user.ops", uid)
    assert_nowhere(workdir, ADOPTED, "old-password")

    # The version is new to the state: the update sends the password.
    (change,) = plan_changes(workdir)
    assert change["change"]["actions"] == ["update"]
    assert changed_attributes(change) == ["password_wo_version"], change
    before = len(api.requests())
    apply(workdir)
    assert password_posts(api, before) == [("/v1/user/update", True)]
    assert stateful.password(uid) == ADOPTED
    assert_nowhere(workdir, ADOPTED, "old-password")
    assert_empty_plan(workdir)


def test_both_or_neither_password_is_refused_at_validation(workdir, stateful):
    body = user(FIRST).replace('  acl ', '  password    = "stored-password"\n  acl ')
    workdir.write(body)
    proc = tf(workdir, "validate", check=False)
    assert proc.returncode == 1
    assert ("exactly one of `password` and `password_wo` must be set, not both"
            in one_line(proc.stderr)), proc.stderr
    workdir.write(user(FIRST).replace(f'  password_wo = "{FIRST}"\n', ""))
    proc = tf(workdir, "validate", check=False)
    assert proc.returncode == 1
    assert "exactly one of `password` and `password_wo` must be set" in one_line(proc.stderr)


OLD_HOSTS = [pytest.param(r, id=r.id) for r in RELEASES
             if r.id in ("terraform-1.0.11", "terraform-0.11.14", "tofu-1.7.5")]


@pytest.mark.parametrize("release", OLD_HOSTS)
def test_release_without_write_only_refuses_it_at_validation(tmp_path, host_cache, sim, release):
    binary = host_binary(release, host_cache)
    install = DEV if DEV in release.installs else release.installs[0]
    wd = ReleaseWorkdir(tmp_path / "wd", release, binary, install, sim)
    head = header(release)
    wd.write(head + user(FIRST, version=1))
    wd.init()
    proc = wd.tf("validate", check=False)
    out = one_line(proc.stdout + proc.stderr)
    assert proc.returncode == 1, out
    assert REFUSED in out and "password_wo" in out and "1.11 or later" in out, out
    # The stored password still works there.
    wd.write(head + user(FIRST).replace("password_wo", "password   "))
    wd.tf("validate")


def test_write_only_example_runs(workdir, api, stateful):
    (workdir.path / "main.tf").write_text(
        (ROOT / "examples" / "write-only" / "main.tf").read_text())
    env = {"TF_VAR_ops_password": FIRST}
    tf(workdir, "apply", "-auto-approve", env=env)
    uid = json.loads(tf(workdir, "output", "-json").stdout)["ops_user_id"]["value"]
    assert stateful.password(uid) == FIRST
    assert FIRST not in (workdir.path / "terraform.tfstate").read_text()
    proc = tf(workdir, "plan", "-detailed-exitcode", env=env, check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    tf(workdir, "destroy", "-auto-approve", env=env)
    assert json.loads(api.api("GET", "/v1/user/list")) in ([], {})
