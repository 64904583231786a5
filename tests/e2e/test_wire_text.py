"""Text that is not valid UTF-8 in the service's replies, under the real host.

The host refuses a whole plug-in message whose strings are not UTF-8, so an
odd byte in a service error or in one record of a listing must reach the
user as U+FFFD, never as a protocol failure.
"""

import json
import urllib.request

from harness import tf

PROVIDER = """
provider "nimbo" {
  rate_limit = 1
}
"""

REGION = """
data "nimbo_region" "r" {
  filter {
    name   = "DCID"
    values = [%s]
  }
}
output "name" { value = data.nimbo_region.r.name }
"""

PROTOCOL_FAILURES = ["invalid UTF-8", "failed to unmarshal", "Plugin did not respond"]


def fault(sim, **body):
    req = urllib.request.Request(
        sim.url + "/sim/faults",
        data=json.dumps(body).encode(),
        headers={"Content-Type": "application/json"},
        method="POST",
    )
    with urllib.request.urlopen(req, timeout=30) as resp:
        assert resp.status == 200


def one_line(text):
    return " ".join(text.split())


def test_service_error_with_invalid_bytes_reaches_the_user(workdir, sim):
    fault(sim, path="/v1/regions/list", count=10, status=500,
          body_hex=b"Region \xff\xfe down".hex())
    workdir.write(PROVIDER + REGION % '"1"')
    proc = tf(workdir, "plan", check=False)
    out = one_line(proc.stdout + proc.stderr)
    assert proc.returncode != 0
    assert "Error: Error getting regions: Region \ufffd\ufffd down" in out, out
    for failure in PROTOCOL_FAILURES:
        assert failure not in out, out


def test_one_odd_record_in_a_listing(workdir, sim):
    listing = (
        b'{"1": {"DCID": "1", "name": "New Jersey", "country": "US"},'
        b' "2": {"DCID": "2", "name": "Odd \xff\\ud800 place", "country": "US"}}'
    )
    fault(sim, path="/v1/regions/list", count=10, status=200, body_hex=listing.hex())
    for dcid, name in (("1", "New Jersey"), ("2", "Odd \ufffd\ufffd place")):
        workdir.write(PROVIDER + REGION % json.dumps(dcid))
        proc = tf(workdir, "apply", "-auto-approve", check=False)
        out = proc.stdout + proc.stderr
        assert proc.returncode == 0, out
        got = json.loads(tf(workdir, "output", "-json").stdout)
        assert got["name"]["value"] == name
