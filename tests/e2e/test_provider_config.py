"""The provider's configuration under the real host: where the API key comes
from, what every API request carries, and the debug log of API exchanges."""

import json
import urllib.request

import pytest

from harness import tf

ACCOUNT = """
data "nimbo_account" "a" {}

output "balance" {
  value = data.nimbo_account.a.balance
}
"""


def sim_requests(sim):
    with urllib.request.urlopen(sim.url + "/sim/requests", timeout=30) as resp:
        return json.loads(resp.read())


def header(request, name):
    for key, value in request["headers"].items():
        if key.lower() == name.lower():
            return value
    return None


def test_api_key_from_the_provider_block(workdir, sim):
    workdir.env.pop("NIMBO_API_KEY")
    workdir.write('provider "nimbo" {\n  api_key = "%s"\n  rate_limit = 1\n}\n' % sim.api_key
                  + ACCOUNT)
    tf(workdir, "apply", "-auto-approve")
    out = json.loads(tf(workdir, "output", "-json").stdout)
    assert out["balance"]["value"] != ""
    calls = [r for r in sim_requests(sim) if r["path"] == "/v1/account/info"]
    assert calls, "the data source made no request"
    for r in calls:
        assert header(r, "User-Agent") == "Terraform/0.12.0"
        assert header(r, "Accept") == "application/json"


def test_api_key_from_the_environment(workdir, sim):
    workdir.write('provider "nimbo" {\n  rate_limit = 1\n}\n' + ACCOUNT)
    tf(workdir, "apply", "-auto-approve")
    assert json.loads(tf(workdir, "output", "-json").stdout)["balance"]["value"] != ""


def test_empty_environment_key_is_no_default(workdir, sim):
    workdir.env["NIMBO_API_KEY"] = ""
    workdir.write('provider "nimbo" {}\n' + ACCOUNT)
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert "api_key" in proc.stderr
    assert "required" in proc.stderr.lower()


def test_wrong_key_fails_with_the_service_reply(workdir, sim):
    workdir.env["NIMBO_API_KEY"] = "not-the-key"
    workdir.write('provider "nimbo" {\n  rate_limit = 1\n}\n' + ACCOUNT)
    proc = tf(workdir, "plan", check=False)
    assert proc.returncode == 1
    assert "Invalid API key" in proc.stderr
    assert "not-the-key" not in proc.stdout + proc.stderr


def test_api_key_is_sensitive_in_the_schema(workdir):
    workdir.write('provider "nimbo" {}\n')
    schemas = json.loads(tf(workdir, "providers", "schema", "-json").stdout)
    (provider,) = schemas["provider_schemas"].values()
    attrs = provider["provider"]["block"]["attributes"]
    assert attrs["api_key"]["sensitive"] is True
    assert attrs["api_key"]["description"] == "The API Key that allows interaction with the API"
    assert attrs["rate_limit"]["description"] == (
        "Allows users to set the speed of API calls to work with the Nimbo Rate Limit")
    assert attrs["rate_limit"].get("optional") is True


@pytest.mark.parametrize(
    "level, logged, warned",
    [("debug", True, False), ("TRACE", True, False), ("info", False, False),
     ("verbose", True, True)],
)
def test_debug_log_of_api_exchanges(workdir, sim, tmp_path, level, logged, warned):
    workdir.write('provider "nimbo" {\n  rate_limit = 1\n}\n' + ACCOUNT)
    log = tmp_path / "host.log"
    tf(workdir, "plan", env={"TF_LOG": level, "TF_LOG_PATH": str(log)})
    text = log.read_text()
    assert ("Nimbo API Request Details:" in text) == logged
    assert ("Nimbo API Response Details:" in text) == logged
    assert ('Invalid log level: "verbose". Defaulting to level: TRACE.' in text) == warned
    assert sim.api_key not in text
    if logged:
        assert "---[ REQUEST ]---" in text and "---[ RESPONSE ]---" in text
        assert "GET /v1/account/info HTTP/1.1" in text
