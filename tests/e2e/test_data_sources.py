"""The account and catalog data sources under the real host, against nimbo-sim.

Each lookup is read through plan/apply and checked through the outputs;
selection failures must reach the host's error output with their exact
messages; a filter value that is unknown at the first plan is read during
apply; the schema the host sees lists every data source with its kinds.
"""

import json
import shutil
import urllib.request

import pytest

from harness import ROOT, tf

PROVIDER = """
provider "nimbo" {
  rate_limit = 1
}
"""

TOO_MANY = "your search returned too many results. Please refine your search to be more specific"


def filters(*pairs):
    """HCL filter blocks from (name, [values]) pairs."""
    return "".join(
        f"""
  filter {{
    name   = {json.dumps(name)}
    values = {json.dumps(values)}
  }}
"""
        for name, values in pairs
    )


def lookup(type_name, label, *pairs):
    return f'data "{type_name}" "{label}" {{{filters(*pairs)}}}\n'


def outputs(workdir):
    proc = tf(workdir, "output", "-json")
    return {name: o["value"] for name, o in json.loads(proc.stdout).items()}


def one_line(text):
    """The host may wrap long messages; compare with white space collapsed."""
    return " ".join(text.split())


def sim_post(sim, path, body):
    req = urllib.request.Request(
        sim.url + path,
        data=json.dumps(body).encode(),
        headers={"Content-Type": "application/json"},
        method="POST",
    )
    with urllib.request.urlopen(req, timeout=30) as resp:
        assert resp.status == 200


def sim_requests(sim):
    with urllib.request.urlopen(sim.url + "/sim/requests", timeout=30) as resp:
        return json.loads(resp.read())


ACLS = [
    "manage_users", "subscriptions", "billing", "support", "provisioning",
    "dns", "abuse", "upgrade", "firewall", "alerts",
]


def test_every_lookup_reads_through_apply(workdir, sim):
    workdir.write(
        PROVIDER
        + 'data "nimbo_account" "a" {}\n'
        + 'data "nimbo_api_key" "k" {}\n'
        + lookup("nimbo_application", "app", ("short_name", ["docker"]))
        + lookup("nimbo_backup", "b", ("status", ["complete"]))
        + lookup("nimbo_bare_metal_plan", "metal", ("METALPLANID", ["100"]))
        + lookup("nimbo_os", "os", ("name", ["Debian 12 x64"]))
        + lookup("nimbo_plan", "plan", ("vcpu_count", ["2"]), ("ram", ["8192 MB"]))
        + lookup("nimbo_region", "region", ("regioncode", ["FRA"]))
        + """
output "account" { value = data.nimbo_account.a }
output "key" { value = data.nimbo_api_key.k }
output "app" { value = data.nimbo_application.app }
output "backup" { value = data.nimbo_backup.b }
output "metal" { value = data.nimbo_bare_metal_plan.metal }
output "os" { value = data.nimbo_os.os }
output "plan" { value = data.nimbo_plan.plan }
output "region" { value = data.nimbo_region.region }
"""
    )
    tf(workdir, "apply", "-auto-approve")
    out = outputs(workdir)

    assert out["account"] == {
        "id": "account",
        "balance": "-100.00",
        "pending_charges": "12.50",
        "last_payment_date": "2024-01-15 10:00:00",
        "last_payment_amount": "-50.00",
    }
    assert out["key"] == {
        "id": "owner@example.com",
        "name": "Sim Owner",
        "email": "owner@example.com",
        "acl": ACLS,
    }

    app = out["app"]
    assert (app["id"], app["name"], app["short_name"], app["deploy_name"]) == (
        "2", "Docker on Ubuntu 22.04", "docker", "Docker on Ubuntu 22.04 x64",
    )

    backup = out["backup"]
    assert backup["id"] == "Automatic server backup"
    assert [b["BACKUPID"] for b in backup["backups"]] == [
        "b0a1c2d3e4f50", "b0a1c2d3e4f51", "b0a1c2d3e4f52",
    ]
    assert backup["backups"][2] == {
        "BACKUPID": "b0a1c2d3e4f52",
        "date_created": "2024-01-11 05:00:00",
        "description": "Automatic server backup",
        "size": "10737418240",
        "status": "complete",
    }

    metal = dict(out["metal"])
    metal.pop("filter")
    assert metal == {
        "id": "100",
        "name": "32768 MB RAM, 2x 240 GB SSD, 5.00 TB transfer",
        "cpu_count": 4,
        "cpu_model": "Quad-core 3.8 GHz",
        "ram": 32768,
        "disk": "2x 240 GB SSD",
        "bandwidth_tb": 5,
        "price_per_month": 120,
        "plan_type": "SSD",
        "deprecated": False,
        "available_locations": [1, 9],
    }

    os_ = out["os"]
    assert (os_["id"], os_["name"], os_["arch"], os_["family"], os_["windows"]) == (
        "230", "Debian 12 x64", "x64", "debian", False,
    )

    plan = dict(out["plan"])
    assert len(plan.pop("filter")) == 2
    assert plan == {
        "id": "115",
        "name": "8192 MB RAM, 110 GB SSD, 10.00 TB transfer",
        "vcpu_count": 2,
        "ram": "8192 MB",
        "disk": "110",
        "bandwidth": "10.00",
        "bandwidth_gb": plan["bandwidth_gb"],
        "price_per_month": "60.00",
        "plan_type": "DEDICATED",
        "available_locations": [1, 2],
        "deprecated": False,
    }

    region = dict(out["region"])
    assert region.pop("filter") == [{"name": "regioncode", "values": ["FRA"]}]
    assert region == {
        "id": "9",
        "name": "Frankfurt",
        "country": "DE",
        "continent": "Europe",
        "state": "",
        "ddos_protection": True,
        "block_storage": True,
        "regioncode": "FRA",
    }

    # Nothing changed at the service: the next plan is empty.
    proc = tf(workdir, "plan", "-detailed-exitcode", check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr


FAILURES = [
    pytest.param(
        lookup("nimbo_plan", "x", ("plan_type", ["SSD"])), TOO_MANY, id="too-many",
    ),
    pytest.param(
        lookup("nimbo_application", "x", ("surcharge", ["0"])),
        "your search returned too many results : 2. Please refine your search to be more specific",
        id="too-many-counted",
    ),
    pytest.param(
        lookup("nimbo_region", "x", ("regioncode", ["fra"])),
        "no results were found",
        id="no-results-letter-case",
    ),
    pytest.param(
        lookup("nimbo_region", "x", ("region_id", ["1"])),
        "no results were found",
        id="no-results-attribute-name",
    ),
    pytest.param(
        lookup("nimbo_plan", "x", ("available_locations", ["1"])),
        "no results were found",
        id="no-results-list-key",
    ),
    pytest.param(
        lookup("nimbo_backup", "x", ("status", ["pending"])),
        "no results were found",
        id="no-results-backup",
    ),
    pytest.param('data "nimbo_os" "x" {}\n', "issue with filter: false", id="no-filter-os"),
    pytest.param('data "nimbo_backup" "x" {}\n', "issue with filter: false", id="no-filter-backup"),
]


@pytest.mark.parametrize("config,message", FAILURES)
def test_selection_failures_reach_the_host(workdir, sim, config, message):
    workdir.write(PROVIDER + config)
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode != 0
    out = one_line(proc.stdout + proc.stderr)
    assert f"Error: {message}" in out, out


def test_no_filter_sends_no_request(workdir, sim):
    workdir.write(PROVIDER + 'data "nimbo_region" "x" {}\n')
    proc = tf(workdir, "plan", check=False)
    assert "issue with filter: false" in one_line(proc.stdout + proc.stderr)
    assert [r for r in sim_requests(sim) if r["path"] == "/v1/regions/list"] == []


def test_service_error_is_wrapped(workdir, sim):
    sim_post(sim, "/sim/faults", {"path": "/v1/regions/list", "count": 10,
                                  "status": 500, "body": "Region service unavailable"})
    workdir.write(PROVIDER + lookup("nimbo_region", "x", ("DCID", ["1"])))
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode != 0
    assert "Error: Error getting regions: Region service unavailable" in one_line(
        proc.stdout + proc.stderr
    )


def test_filter_value_unknown_at_first_plan(workdir, sim):
    # The region's filter value passes through a managed object, so it is
    # unknown while planning and the region is read during apply.
    workdir.write(
        PROVIDER
        + lookup("nimbo_plan", "p", ("VPSPLANID", ["203"]))
        + """
resource "terraform_data" "dcid" {
  input = tostring(data.nimbo_plan.p.available_locations[1])
}

data "nimbo_region" "r" {
  filter {
    name   = "DCID"
    values = [terraform_data.dcid.output]
  }
}

data "nimbo_os" "after" {
  depends_on = [terraform_data.dcid]
  filter {
    name   = "OSID"
    values = ["371"]
  }
}

output "region" { value = data.nimbo_region.r.name }
output "os" { value = data.nimbo_os.after.name }
"""
    )
    plan = tf(workdir, "plan")
    text = one_line(plan.stdout)
    assert "data.nimbo_region.r will be read during apply" in text, text
    assert "data.nimbo_os.after will be read during apply" in text, text
    tf(workdir, "apply", "-auto-approve")
    assert outputs(workdir) == {"region": "Frankfurt", "os": "Windows 2022 x64"}
    proc = tf(workdir, "plan", "-detailed-exitcode", check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_catalog_example_runs(workdir, sim):
    shutil.copy(ROOT / "examples" / "catalog" / "main.tf", workdir.path / "main.tf")
    tf(workdir, "apply", "-auto-approve")
    assert outputs(workdir) == {
        "region": {"id": "9", "name": "Frankfurt", "country": "DE"},
        "plan": {
            "id": "201",
            "name": "1024 MB RAM, 25 GB SSD, 1.00 TB transfer",
            "price_per_month": "5.00",
            "in_region": True,
        },
        "os": {"id": "230", "name": "Debian 12 x64", "family": "debian"},
    }


FILTER_BLOCK = {
    "nesting_mode": "set",
    "block": {
        "attributes": {
            "name": ("string", "required"),
            "values": (["list", "string"], "required"),
        }
    },
}

SCHEMAS = {
    "nimbo_account": {
        "balance": "string",
        "pending_charges": "string",
        "last_payment_date": "string",
        "last_payment_amount": "string",
    },
    "nimbo_api_key": {"name": "string", "email": "string", "acl": ["list", "string"]},
    "nimbo_application": {"deploy_name": "string", "name": "string", "short_name": "string"},
    "nimbo_backup": {"backups": ["list", ["map", "string"]]},
    "nimbo_bare_metal_plan": {
        "name": "string",
        "cpu_count": "number",
        "cpu_model": "string",
        "ram": "number",
        "disk": "string",
        "bandwidth_tb": "number",
        "price_per_month": "number",
        "plan_type": "string",
        "deprecated": "bool",
        "available_locations": ["list", "number"],
    },
    "nimbo_os": {"name": "string", "arch": "string", "family": "string", "windows": "bool"},
    "nimbo_plan": {
        "name": "string",
        "vcpu_count": "number",
        "ram": "string",
        "disk": "string",
        "bandwidth": "string",
        "bandwidth_gb": "string",
        "price_per_month": "string",
        "plan_type": "string",
        "available_locations": ["list", "number"],
        "deprecated": "bool",
    },
    "nimbo_region": {
        "name": "string",
        "country": "string",
        "continent": "string",
        "state": "string",
        "ddos_protection": "bool",
        "block_storage": "bool",
        "regioncode": "string",
    },
}

UNFILTERED = {"nimbo_account", "nimbo_api_key"}


def test_schema_lists_the_data_sources(make_workdir):
    workdir = make_workdir(mirror=True)
    workdir.write(PROVIDER)
    tf(workdir, "init")
    proc = tf(workdir, "providers", "schema", "-json")
    schemas = json.loads(proc.stdout)["provider_schemas"]
    (provider,) = [v for k, v in schemas.items() if k.endswith("nimbo/nimbo")]
    data_sources = provider["data_source_schemas"]
    assert set(SCHEMAS) <= set(data_sources)

    for name, attrs in SCHEMAS.items():
        block = data_sources[name]["block"]
        got = block["attributes"]
        id_ = got.pop("id")
        assert (id_["type"], id_.get("optional"), id_.get("computed")) == ("string", True, True), name
        assert {k: v["type"] for k, v in got.items()} == attrs, name
        for attr, v in got.items():
            assert v.get("computed") and not v.get("required") and not v.get("optional"), (name, attr)
        if name in UNFILTERED:
            assert "block_types" not in block or "filter" not in block["block_types"], name
            continue
        f = block["block_types"]["filter"]
        assert f["nesting_mode"] == FILTER_BLOCK["nesting_mode"], name
        assert f.get("min_items", 0) == 0 and f.get("max_items", 0) == 0, name
        for attr, (kind, flag) in FILTER_BLOCK["block"]["attributes"].items():
            assert f["block"]["attributes"][attr]["type"] == kind, (name, attr)
            assert f["block"]["attributes"][attr].get(flag) is True, (name, attr)
