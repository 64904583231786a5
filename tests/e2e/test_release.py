"""The release package as the host installs it: the provider under test is
packaged by scripts/package, served from a filesystem mirror in the packed
layout, installed by `terraform init` (which records its hashes in the lock
file) and used for a plan against nimbo-sim; a tampered package is refused.
"""

import hashlib
import json
import shutil
import zipfile

from harness import ROOT, SOURCE, package, tf

VERSION = (ROOT / "VERSION").read_text().strip()
ZIP = f"terraform-provider-nimbo_{VERSION}_linux_amd64.zip"

LOOKUP = """
provider "nimbo" {
  rate_limit = 1
}

data "nimbo_region" "fra" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

output "region" { value = data.nimbo_region.fra.id }
"""


def packed_mirror(workdir, dist):
    """A filesystem mirror in the packed layout holding the zip; the CLI
    configuration installs nimbo/nimbo from it and nothing else."""
    mirror = workdir.root / "mirror"
    target = mirror / workdir.host.registry / SOURCE
    target.mkdir(parents=True, exist_ok=True)
    shutil.copy2(dist / ZIP, target / ZIP)
    workdir.cli_config.write_text(
        "provider_installation {\n"
        "  filesystem_mirror {\n"
        f'    path    = "{mirror}"\n'
        f'    include = ["{SOURCE}"]\n'
        "  }\n"
        "}\n")
    return target / ZIP


def test_package_installs_through_a_mirror_and_is_checked(workdir, sim, tmp_path):
    dist = tmp_path / "dist"
    package(workdir.plugin, dist, docs=ROOT / "docs")

    # The three files: the zip with the one executable, the manifest with the
    # protocols the binary serves, and the sums of both.
    with zipfile.ZipFile(dist / ZIP) as z:
        assert z.namelist() == [f"terraform-provider-nimbo_v{VERSION}"]
        assert (z.infolist()[0].external_attr >> 16) & 0o111
    manifest = json.loads((dist / f"terraform-provider-nimbo_{VERSION}_manifest.json").read_text())
    assert manifest == {"version": 1, "metadata": {"protocol_versions": ["4.0", "5.0"]}}
    sums = dict(reversed(line.split("  "))
                for line in (dist / f"terraform-provider-nimbo_{VERSION}_SHA256SUMS")
                .read_text().splitlines())
    zip_sum = hashlib.sha256((dist / ZIP).read_bytes()).hexdigest()
    assert sums[ZIP] == zip_sum
    assert (dist / "docs" / "resources" / "server.md").exists()

    zip_in_mirror = packed_mirror(workdir, dist)
    workdir.write(LOOKUP)
    tf(workdir, "init", "-input=false")
    lock = (workdir.path / ".terraform.lock.hcl").read_text()
    assert f'provider "{workdir.host.registry}/{SOURCE}"' in lock
    assert f'version = "{VERSION}"' in lock
    assert '"h1:' in lock  # the hash of the package's content, checked on every install
    tf(workdir, "apply", "-auto-approve")
    assert json.loads(tf(workdir, "output", "-json", "region").stdout) == "9"

    # Another binary under the same name and version no longer matches the lock file.
    binary = tmp_path / "tampered"
    binary.write_bytes(workdir.plugin.read_bytes() + b"\0")
    binary.chmod(0o755)
    package(binary, tmp_path / "tampered-dist")
    shutil.copy2(tmp_path / "tampered-dist" / ZIP, zip_in_mirror)
    shutil.rmtree(workdir.path / ".terraform")
    proc = tf(workdir, "init", "-input=false", check=False)
    assert proc.returncode == 1
    assert "checksums previously recorded in the dependency lock file" in " ".join(
        proc.stderr.split())
