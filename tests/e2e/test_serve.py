"""The serving layer under the real host: start-up, handshake and automatic
mTLS as the host sets them up, every call of validate, schema and plan, and a
clean exit of every plug-in process.

Runs with the serving layer's test plug-in and, once built, with the real
provider binary (build/terraform-provider-nimbo or NIMBO_PROVIDER_BIN).
"""

import json
import re

import pytest

from harness import (MIRROR_VERSION, SOURCE, plugin_exit_problems, provider_bin,
                     serve_test_plugin_bin, tf)


def _plugins():
    found = []
    test_plugin = serve_test_plugin_bin()
    if test_plugin is not None:
        found.append(pytest.param(("testplugin", test_plugin), id="testplugin"))
    if provider_bin().exists():
        found.append(pytest.param(("provider", provider_bin()), id="provider"))
    return found or [pytest.param(None, id="none-built")]


@pytest.fixture(params=_plugins())
def plugin(request):
    if request.param is None:
        pytest.skip("neither the test plug-in nor the provider is built")
    return request.param


PROVIDER_BLOCK = """
provider "nimbo" {
  api_key    = "%s"
  rate_limit = 1
}
"""

# The test plug-in's data source makes the host configure the provider
# during plan (a provider nothing uses is never configured).
ECHO = """
data "nimbo_echo" "e" {
  input = "hello"
}

output "echo" {
  value = data.nimbo_echo.e.output
}
"""


def test_validate(make_workdir, plugin):
    wd = make_workdir(plugin[1])
    wd.write(PROVIDER_BLOCK % "test-key")
    proc = tf(wd, "validate")
    assert "Success" in proc.stdout


def test_providers_schema_shows_the_provider_attributes(make_workdir, plugin, host):
    wd = make_workdir(plugin[1])
    wd.write(PROVIDER_BLOCK % "test-key")
    proc = tf(wd, "providers", "schema", "-json")
    schemas = json.loads(proc.stdout)["provider_schemas"]
    attrs = schemas[f"{host.registry}/{SOURCE}"]["provider"]["block"]["attributes"]
    assert {"api_key", "rate_limit"} <= set(attrs)
    assert attrs["api_key"]["type"] == "string"
    assert attrs["rate_limit"]["type"] == "number"


def test_plan_over_mtls_and_every_plugin_exits_gracefully(make_workdir, plugin, tmp_path):
    kind, binary = plugin
    wd = make_workdir(binary)
    wd.write(PROVIDER_BLOCK % "test-key" + (ECHO if kind == "testplugin" else ""))
    log = tmp_path / "host.log"
    proc = tf(wd, "plan", "-detailed-exitcode", "-input=false", check=False,
              env={"TF_LOG": "trace", "TF_LOG_PATH": str(log)})
    text = log.read_text()
    if kind == "testplugin":
        assert proc.returncode == 2, proc.stdout + proc.stderr
        assert 'echo = "hello"' in proc.stdout
        # What the provider wrote to stdout while configuring came over the
        # stdio stream, not through the handshake pipe: the line's 37 bytes
        # (every release with the stream logs its arrival so; not all log
        # the text).
        noise = "testplugin: noise on standard output\n"
        assert f"provider.stdio: received data: channel=STDOUT len={len(noise)}" in text
        if "unexpected data:" in text:  # the releases that log what arrived
            assert f':stdout="{noise.strip()}"' in text
    else:
        assert proc.returncode == 0, proc.stdout + proc.stderr

    assert "configuring client automatic mTLS" in text
    assert "configuring server automatic mTLS" in text
    assert "using plugin: version=5" in text
    started = text.count("starting plugin: path=")
    # The schema process, plus the plan walk's when a data source uses the provider.
    assert started >= (2 if kind == "testplugin" else 1)
    # Each one ended with status 0 when the host asked it to, in the words
    # every release's plug-in client logs.
    assert plugin_exit_problems(text) == []


def test_plan_in_plaintext_when_the_host_disables_mtls(make_workdir, plugin, tmp_path):
    kind, binary = plugin
    wd = make_workdir(binary)
    wd.write(PROVIDER_BLOCK % "test-key" + (ECHO if kind == "testplugin" else ""))
    log = tmp_path / "host.log"
    tf(wd, "plan", "-input=false",
       env={"TF_DISABLE_PLUGIN_TLS": "1", "TF_LOG": "trace", "TF_LOG_PATH": str(log)})
    text = log.read_text()
    assert "using plugin: version=5" in text
    assert "automatic mTLS" not in text
    assert plugin_exit_problems(text) == []


@pytest.mark.parametrize(
    "api_key, ok, summary, attribute",
    [
        ("reject", False, "Error: Invalid API key", "api_key"),
        ("warn", True, "Warning: Slow rate limit", "rate_limit"),
    ],
)
def test_diagnostics_reach_the_user_with_their_attribute(make_workdir, api_key, ok, summary,
                                                         attribute):
    test_plugin = serve_test_plugin_bin()
    if test_plugin is None:
        pytest.skip("test plug-in not built")
    wd = make_workdir(test_plugin)
    main = wd.write(PROVIDER_BLOCK % api_key + ECHO)
    lines = main.read_text().splitlines()
    line = next(i + 1 for i, text in enumerate(lines) if text.strip().startswith(attribute))
    proc = tf(wd, "plan", "-input=false", check=False)
    out = proc.stdout + proc.stderr
    assert (proc.returncode == 0) == ok, out
    assert summary in out, out
    # The host placed the diagnostic on the attribute the provider named.
    assert f'on main.tf line {line}, in provider "nimbo"' in out, out


def test_init_from_filesystem_mirror_writes_lock_file(make_workdir, plugin, host):
    wd = make_workdir(plugin[1], mirror=True)
    wd.write(PROVIDER_BLOCK % "test-key")
    tf(wd, "init", "-input=false")
    lock = (wd.path / ".terraform.lock.hcl").read_text()
    assert f'provider "{host.registry}/{SOURCE}"' in lock
    assert f'version = "{MIRROR_VERSION}"' in lock
    assert "h1:" in lock
    tf(wd, "validate")
    tf(wd, "plan", "-input=false")


def _test_plugin_workdir(make_workdir):
    test_plugin = serve_test_plugin_bin()
    if test_plugin is None:
        pytest.skip("test plug-in not built")
    return make_workdir(test_plugin)


def test_many_parallel_calls_and_messages_above_four_mib(make_workdir):
    wd = _test_plugin_workdir(make_workdir)
    # 6 MiB in each direction: past gRPC's default 4 MiB limit.
    (wd.path / "big.txt").write_text("x" * (6 * 1024 * 1024))
    wd.write(PROVIDER_BLOCK % "test-key" + """
data "nimbo_echo" "many" {
  count = 40
  input = "n${count.index}"
}

data "nimbo_echo" "big" {
  input = file("big.txt")
}

output "joined" {
  value = join(",", data.nimbo_echo.many[*].output)
}

output "big_length" {
  value = length(data.nimbo_echo.big.output)
}
""")
    proc = tf(wd, "plan", "-input=false", "-parallelism=20")
    joined = ",".join(f"n{i}" for i in range(40))
    assert re.search(r'joined\s+= "' + joined + '"', proc.stdout), proc.stdout
    assert re.search(rf"big_length\s+= {6 * 1024 * 1024}\b", proc.stdout), proc.stdout
