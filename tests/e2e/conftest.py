"""Fixtures of the end-to-end suite; see harness.py for the helpers.

- host:          each host found (TF_BIN, else terraform and tofu on PATH);
                 tests using it run once per host.
- make_workdir:  factory for a Workdir with a chosen plug-in binary
                 (make_workdir(plugin=None, mirror=False)).
- workdir:       a Workdir with the provider under test (NIMBO_PROVIDER_BIN,
                 default build/terraform-provider-nimbo).
- sim:           a running nimbo-sim (NIMBO_SIM_BIN, default build/sim/nimbo-sim)
                 whose URL and key are put into the workdir's environment.
- host_cache:    a directory of this test session (shared by its parallel
                 workers) into which other host releases are unpacked once.
"""

import os

import pytest

from harness import Sim, Workdir, find_hosts, provider_bin, sim_bin

_HOSTS = find_hosts()


@pytest.fixture(scope="session", params=_HOSTS or [None], ids=lambda h: h.name if h else "no-host")
def host(request):
    if request.param is None:
        pytest.skip("no host: install Terraform (or OpenTofu) on PATH or set TF_BIN")
    return request.param


@pytest.fixture
def make_workdir(tmp_path, host):
    count = [0]

    def make(plugin=None, mirror=False):
        plugin = plugin or provider_bin()
        if not plugin.exists():
            pytest.skip(f"provider binary not built: {plugin}")
        count[0] += 1
        return Workdir(tmp_path / f"wd{count[0]}", host, plugin, mirror=mirror)

    return make


@pytest.fixture
def workdir(make_workdir):
    return make_workdir()


@pytest.fixture
def sim(request):
    binary = sim_bin()
    if not binary.exists():
        pytest.skip(f"nimbo-sim not built: {binary}")
    s = Sim(binary)
    # Tests that also use workdir get the simulator's address in its environment.
    if "workdir" in request.fixturenames:
        request.getfixturevalue("workdir").env.update(s.env)
    yield s
    s.stop()


@pytest.fixture(scope="session")
def host_cache(tmp_path_factory):
    # Parallel workers each have a base directory of their own inside the
    # session's one: the releases go to the session's, so each is unpacked
    # once however many workers run.
    base = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        base = base.parent
    return base / "hosts"
