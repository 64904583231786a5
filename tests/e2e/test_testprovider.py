"""End-to-end tests of the resource model under the real host, with the
test-only provider terraform-provider-tftest (objects kept in files).

Every successful apply must be followed by an empty plan
(`terraform plan -detailed-exitcode` exits 0), and the host must never
report an invalid plan or an inconsistent result.
"""

import json
import os
import shutil
import textwrap
from pathlib import Path

import pytest

from harness import ROOT, Workdir, tf

PROVIDER_NAME = "terraform-provider-tftest"
SOURCE = "nimbo/tftest"
HEADER = (
    "terraform {\n"
    "  required_providers {\n"
    f'    tftest = {{ source = "{SOURCE}" }}\n'
    "  }\n"
    "}\n"
)


def _find_provider():
    env = os.environ.get("TFTEST_PROVIDER_BIN")
    if env:
        return Path(env)
    builds = [Path(os.environ["NIMBO_BUILD_DIR"])] if os.environ.get("NIMBO_BUILD_DIR") else []
    builds += sorted(ROOT.glob("build*"))
    for build in builds:
        p = build / "tests" / "testprovider" / PROVIDER_NAME
        if p.exists():
            return p
    return None


class Workspace(Workdir):
    """A Workdir that hands the host the test provider (source nimbo/tftest)
    and points it at a fake remote store; several workspaces may share one
    store."""

    def __init__(self, root, host, provider, store):
        super().__init__(root, host, provider)
        plugins = self.root / "plugins"
        shutil.copy2(provider, plugins / PROVIDER_NAME)
        self.cli_config.write_text(
            "provider_installation {\n"
            f'  dev_overrides {{ "{SOURCE}" = "{plugins}" }}\n'
            "}\n"
        )
        self.env.update({"TFTEST_STORE": str(store), "TFTEST_FAST_WAIT": "1"})

    def write(self, body):
        return super().write(HEADER + textwrap.dedent(body), header=False)

    def run(self, *args, ok=True, env=None):
        p = tf(self, *args, env=env, check=False)
        out = p.stdout + p.stderr
        if ok is True:
            assert p.returncode == 0, out
        elif ok is False:
            assert p.returncode != 0, out
        return p.returncode, out

    def apply(self, ok=True, env=None):
        return self.run("apply", "-auto-approve", "-input=false", ok=ok, env=env)

    def plan_code(self):
        code, out = self.run("plan", "-detailed-exitcode", "-input=false", ok=None)
        assert code in (0, 2), out
        return code, out

    def assert_empty_plan(self):
        code, out = self.plan_code()
        assert code == 0, out

    def resources(self):
        _, out = self.run("show", "-json")
        state = json.loads(out[out.index("{"):])
        res = state.get("values", {}).get("root_module", {}).get("resources", [])
        return {r["address"]: r for r in res}


@pytest.fixture
def tools(host):
    provider = _find_provider()
    if not provider:
        pytest.skip("needs the terraform-provider-tftest build")
    return host, provider


@pytest.fixture
def store(tmp_path):
    d = tmp_path / "store"
    d.mkdir()
    return d


@pytest.fixture
def ws(tmp_path, tools, store):
    host, provider = tools
    return Workspace(tmp_path / "ws", host, provider, store)


THING = """
provider "tftest" {}

resource "tftest_thing" "a" {
  name    = "alpha"
  region  = "eu"
  size    = %(size)s
  ratio   = 0.1
  enabled = true
  secret  = "hush"
  kind    = "a"
  tags    = { env = "dev", team = "core" }
  aliases = ["x", "y"]
  groups  = ["g2", "g1"]
  %(extra)s

  rule {
    port = 80
  }
  rule {
    port  = 443
    proto = "udp"
  }
}

# Its label is unknown while planning: it comes from a's computed status.
resource "tftest_thing" "b" {
  name   = "beta"
  region = "%(region_b)s"
  label  = tftest_thing.a.status
  # A list with an element unknown while planning.
  aliases = [tftest_thing.a.status, "fixed"]
}

data "tftest_lookup" "l" {
  filter {
    name   = "name"
    values = ["alpha"]
  }
  filter {
    name   = "region"
    values = ["us", "eu"]
  }
  depends_on = [tftest_thing.a]
}

output "found_label" { value = data.tftest_lookup.l.label }
"""


def thing(size=3, region_b="eu", extra=""):
    return THING % {"size": size, "region_b": region_b, "extra": extra}


def test_lifecycle_apply_update_replace_destroy(ws, store):
    ws.write(thing())
    ws.apply()
    ws.assert_empty_plan()
    res = ws.resources()
    a = res["tftest_thing.a"]["values"]
    assert a["label"] == "label-of-alpha"
    assert a["tier"] == "basic"
    assert a["status"] == "ready"
    assert a["serial"] == 1
    assert sorted(r["rule_id"] for r in a["rule"]) == ["r-443-udp", "r-80-tcp"]
    assert res["tftest_thing.b"]["values"]["label"] == "ready"
    assert res["data.tftest_lookup.l"]["values"]["id"] == a["id"]

    # In-place update: the ID stays, computed attributes are recomputed.
    ws.write(thing(size=4, extra='rule {\n    port = 22\n  }'))
    code, out = ws.plan_code()
    # b follows: its label comes from a's status, unknown until a is updated.
    assert code == 2 and "0 to add, 2 to change, 0 to destroy" in out, out
    ws.apply()
    ws.assert_empty_plan()
    a2 = ws.resources()["tftest_thing.a"]["values"]
    assert a2["id"] == a["id"] and a2["size"] == 4 and a2["serial"] == 2
    assert len(a2["rule"]) == 3 and a2["label"] == "label-of-alpha"

    # A replacing attribute changes: destroy and create.
    b_id = ws.resources()["tftest_thing.b"]["values"]["id"]
    ws.write(thing(size=4, region_b="us", extra='rule {\n    port = 22\n  }'))
    code, out = ws.plan_code()
    assert code == 2 and "must be replaced" in out and "1 to add, 0 to change, 1 to destroy" in out, out
    ws.apply()
    ws.assert_empty_plan()
    assert ws.resources()["tftest_thing.b"]["values"]["id"] != b_id

    # Removing a nested block element updates in place.
    ws.write(thing(size=4, region_b="us"))
    code, out = ws.plan_code()
    assert code == 2 and "0 to add, 2 to change, 0 to destroy" in out, out
    ws.apply()
    ws.assert_empty_plan()
    res = ws.resources()
    assert len(res["tftest_thing.a"]["values"]["rule"]) == 2
    assert res["tftest_thing.b"]["values"]["aliases"] == ["ready", "fixed"]

    ws.run("destroy", "-auto-approve")
    assert ws.resources() == {}
    assert list((store / "thing").glob("*.json")) == []


def test_object_gone_remotely_is_planned_again(ws, store):
    ws.write('provider "tftest" {}\nresource "tftest_volume" "v" {\n  size = 10\n}\n')
    ws.apply()
    for f in (store / "volume").glob("*.json"):
        f.unlink()
    code, out = ws.plan_code()
    assert code == 2 and "1 to add" in out, out


def test_import_then_empty_plan(tmp_path, tools, store, ws):
    config = 'provider "tftest" {}\nresource "tftest_volume" "v" {\n  label = "data"\n  size  = 20\n  attached = "srv-1"\n}\n'
    ws.write(config)
    ws.apply()
    vid = ws.resources()["tftest_volume.v"]["values"]["id"]

    host, provider = tools
    other = Workspace(tmp_path / "other", host, provider, store)
    other.write(config)
    other.run("import", "-input=false", "tftest_volume.v", vid)
    other.assert_empty_plan()
    assert other.resources()["tftest_volume.v"]["values"]["size"] == 20

    other.write(config + f'\nimport {{\n  to = tftest_thing.t\n  id = "thing-404"\n}}\n'
                'resource "tftest_thing" "t" {\n  name = "n"\n  region = "eu"\n}\n')
    _, out = other.run("plan", "-input=false", ok=False)
    assert "Cannot import non-existent remote object" in out, out


def test_create_failure_after_id_is_tainted(ws, store):
    ws.write('provider "tftest" {}\nresource "tftest_flaky" "f" {\n  name = "n"\n  fail = "after_id"\n}\n')
    _, out = ws.apply(ok=False)
    assert "create failed after the ID was set" in out
    f = ws.resources()["tftest_flaky.f"]
    assert f.get("tainted") is True
    assert f["values"]["id"].startswith("flaky-")
    code, out = ws.plan_code()
    assert code == 2 and "tainted" in out, out


def test_create_failure_before_id_records_nothing(ws):
    ws.write('provider "tftest" {}\nresource "tftest_flaky" "f" {\n  name = "n"\n  fail = "before_id"\n}\n')
    _, out = ws.apply(ok=False)
    assert "create failed before the ID was known" in out
    assert ws.resources() == {}


def test_failed_partial_update_keeps_marked_attributes_only(ws):
    ws.write('provider "tftest" {}\nresource "tftest_volume" "v" {\n  label = "a"\n  size = 10\n}\n')
    ws.apply()
    ws.write('provider "tftest" {}\nresource "tftest_volume" "v" {\n  label = "b"\n  size = 13\n  attached = "srv"\n}\n')
    _, out = ws.apply(ok=False)
    assert "size 13 is refused" in out
    v = ws.resources()["tftest_volume.v"]["values"]
    assert (v["label"], v["size"], v["attached"]) == ("b", 10, None)
    code, out = ws.plan_code()
    assert code == 2 and "1 to change" in out, out

    ws.write('provider "tftest" {}\nresource "tftest_volume" "v" {\n  label = "b"\n  size = 14\n  attached = "srv"\n}\n')
    ws.apply()
    ws.assert_empty_plan()


def test_failed_update_keeps_prior_values(ws):
    ws.write(thing())
    ws.apply()
    ws.write(thing().replace('name    = "alpha"', 'name    = "fail-update"'))
    _, out = ws.apply(ok=False)
    assert "update refused for thing-" in out
    a = ws.resources()["tftest_thing.a"]["values"]
    assert a["name"] == "alpha" and a["serial"] == 1
    code, out = ws.plan_code()
    assert code == 2, out


def test_waiter_reaches_target(ws):
    ws.write('provider "tftest" {}\nresource "tftest_waiter" "w" {\n  steps = 3\n}\n')
    ws.apply()
    ws.assert_empty_plan()
    assert ws.resources()["tftest_waiter.w"]["values"]["polls"] >= 3


@pytest.mark.parametrize(
    "body, env, message",
    [
        ('steps = 1\n  final_state = "broken"', {},
         "unexpected state 'broken', wanted target 'ready'. last error: "),
        ("steps = 100000", {"TFTEST_WAIT_TIMEOUT_MS": "300"},
         "timeout while waiting for state to become 'ready' (last state: 'building', timeout: 300ms)"),
    ],
)
def test_waiter_failures(ws, body, env, message):
    ws.write('provider "tftest" {}\nresource "tftest_waiter" "w" {\n  %s\n}\n' % body)
    _, out = ws.apply(ok=False, env=env)
    assert message in " ".join(out.split()), out
    assert ws.resources()["tftest_waiter.w"].get("tainted") is True


@pytest.mark.parametrize(
    "attrs, message",
    [
        ('name = "n"\n  region = "eu"\n  kind = "c"', 'the value "c" given for "kind" is invalid'),
        ('name = ""\n  region = "eu"', '"name" must not be empty'),
        ('name = "n"\n  region = "eu"\n  status = "x"', "Value for unconfigurable attribute"),
        ('name = "n"\n  region = "eu"\n  size = 1.5', "must be a whole number, got 1.5"),
        ('name = "n"\n  region = "eu"\n  aliases = ["a", "b", "c", "d"]', "Too many items"),
        ('region = "eu"', 'The argument "name" is required'),
    ],
)
def test_validation_errors(ws, attrs, message):
    ws.write('provider "tftest" {}\nresource "tftest_thing" "t" {\n  %s\n}\n' % attrs)
    _, out = ws.run("validate", ok=False)
    assert message in " ".join(out.split()), out


@pytest.mark.parametrize(
    "filters, message",
    [
        ("", "issue with filter: false"),
        ('filter {\n    name = "name"\n    values = ["nobody"]\n  }', "no results were found"),
        ('filter {\n    name = "region"\n    values = ["eu"]\n  }', "your search returned too many results"),
    ],
)
def test_data_source_selection_failures(ws, filters, message):
    ws.write(
        'provider "tftest" {}\n'
        'resource "tftest_thing" "a" {\n  name = "a"\n  region = "eu"\n}\n'
        'resource "tftest_thing" "b" {\n  name = "b"\n  region = "eu"\n}\n'
    )
    ws.apply()
    ws.write(
        'provider "tftest" {}\n'
        'resource "tftest_thing" "a" {\n  name = "a"\n  region = "eu"\n}\n'
        'resource "tftest_thing" "b" {\n  name = "b"\n  region = "eu"\n}\n'
        'data "tftest_lookup" "l" {\n  %s\n}\n' % filters
    )
    _, out = ws.run("plan", "-input=false", ok=False)
    assert message in out, out


def test_provider_store_dir_is_required_without_environment(ws):
    ws.env.pop("TFTEST_STORE")
    ws.write('provider "tftest" {}\nresource "tftest_volume" "v" {\n  size = 1\n}\n')
    _, out = ws.run("plan", "-input=false", ok=False)
    assert 'The argument "store_dir" is required' in out, out
