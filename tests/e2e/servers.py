"""Helpers of the nimbo_server end-to-end tests: the configuration pieces
(lookups, placement, a server block), the simulator's control and API paths,
and the host's view of plans and state.

The simulator installs in a few milliseconds per step; the provider's fixed
waits (10 s first, 3 s between looks, 60 minutes at most) run on a clock a
thousand times faster through its test-only setting.
"""

import json
import urllib.parse
import urllib.request

from harness import tf

# The waiter's fixed values pass a thousand times faster: 10 ms before the
# first look, 3.6 s for the 60-minute time-out.
SPEEDUP = "1000"
PACE_MS = 20

PROVIDER = """
provider "nimbo" {
  rate_limit = 1
}
"""

LOOKUPS = """
data "nimbo_region" "fra" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

data "nimbo_plan" "small" {
  filter {
    name   = "VPSPLANID"
    values = ["201"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}
"""

PLACED = """
  region_id = data.nimbo_region.fra.id
  plan_id   = data.nimbo_plan.small.id
"""


def one_line(text):
    """The host wraps long messages; compare with white space collapsed."""
    return " ".join(text.split())


class SimAPI:
    """The simulator's control paths and its API, as a test uses them."""

    def __init__(self, sim):
        self.sim = sim

    def _call(self, method, path, data=None, headers=None):
        req = urllib.request.Request(self.sim.url + path, data=data, headers=headers or {},
                                     method=method)
        with urllib.request.urlopen(req, timeout=30) as resp:
            return resp.read().decode()

    def control(self, path, body):
        self._call("POST", path, json.dumps(body).encode(), {"Content-Type": "application/json"})

    def configure(self, **settings):
        self.control("/sim/config", settings)

    def fault(self, **fault):
        self.control("/sim/faults", fault)

    def requests(self):
        return json.loads(self._call("GET", "/sim/requests"))

    def api(self, method, path, **fields):
        encoded = urllib.parse.urlencode(fields, doseq=True)
        headers = {"Api-Key": self.sim.api_key}
        if method == "GET":
            return self._call("GET", f"{path}?{encoded}", headers=headers)
        headers["Content-Type"] = "application/x-www-form-urlencoded"
        return self._call("POST", path, encoded.encode(), headers)

    def network(self):
        return json.loads(self.api("POST", "/v1/network/create", DCID="9"))["NETWORKID"]

    def server_calls(self):
        """(method, path, query or form) of every /v1/server/ request, in order."""
        return [
            (r["method"], r["path"], r["form"] if r["method"] == "POST" else r["query"])
            for r in self.requests()
            if r["path"].startswith("/v1/server/")
        ]


def fast_api(workdir, sim):
    """The simulator, fast and shuffling its listings; the waits sped up."""
    workdir.env["NIMBO_TEST_WAIT_SPEEDUP"] = SPEEDUP
    s = SimAPI(sim)
    s.configure(pace_ms=PACE_MS, list_order="shuffle")
    return s


def write(workdir, resources):
    workdir.write(PROVIDER + LOOKUPS + resources)


def server(name="web", body='  os_id = data.nimbo_os.debian.id\n'):
    return f'resource "nimbo_server" "{name}" {{\n{PLACED}{body}}}\n'


def apply(workdir):
    return tf(workdir, "apply", "-auto-approve")


def assert_empty_plan(workdir):
    proc = tf(workdir, "plan", "-detailed-exitcode", check=False)
    assert proc.returncode == 0, f"second plan is not empty:\n{proc.stdout}{proc.stderr}"


def state(workdir, address="nimbo_server.web"):
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    for r in shown.get("values", {}).get("root_module", {}).get("resources", []):
        if r["address"] == address:
            return r["values"]
    return None


def plan_changes(workdir):
    """The resource changes of a saved plan, from the host's JSON form."""
    tf(workdir, "plan", "-out=tfplan")
    shown = json.loads(tf(workdir, "show", "-json", "tfplan").stdout)
    return [c for c in shown.get("resource_changes", []) if c["mode"] == "managed"]


def changed_attributes(change):
    """Attributes the plan gives a new known value (those planned unknown
    are not counted; see unknown_attributes)."""
    before, after = change["change"]["before"] or {}, change["change"]["after"] or {}
    unknown = set(unknown_attributes(change))
    keys = set(before) | set(after)
    return sorted(k for k in keys if k not in unknown and before.get(k) != after.get(k))


def calls_to(calls, path):
    return [c for c in calls if c[1] == path]


def unknown_attributes(change):
    """Top-level attributes the plan leaves unknown ("known after apply")."""
    unknown = change["change"].get("after_unknown") or {}
    return sorted(k for k, v in unknown.items() if _any_true(v))


def _any_true(v):
    """after_unknown mirrors the value's shape: true marks an unknown part."""
    if isinstance(v, dict):
        return any(_any_true(x) for x in v.values())
    if isinstance(v, list):
        return any(_any_true(x) for x in v)
    return v is True

