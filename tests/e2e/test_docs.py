"""The schema as the host shows it: every attribute and block of the
provider's configuration and of every type carries a description."""

import json

from harness import tf


def undescribed(owner, block, prefix=""):
    missing = []
    for name, attr in block.get("attributes", {}).items():
        if not attr.get("description"):
            missing.append(f"{owner}: {prefix}{name}")
    for name, nested in block.get("block_types", {}).items():
        if not nested["block"].get("description"):
            missing.append(f"{owner}: {prefix}{name}")
        missing += undescribed(owner, nested["block"], f"{prefix}{name}.")
    return missing


def test_providers_schema_shows_every_description(make_workdir):
    workdir = make_workdir(mirror=True)
    workdir.write("")
    tf(workdir, "init")
    schemas = json.loads(tf(workdir, "providers", "schema", "-json").stdout)
    (provider,) = schemas["provider_schemas"].values()
    assert len(provider["resource_schemas"]) == 15
    assert len(provider["data_source_schemas"]) == 21
    missing = undescribed("provider", provider["provider"]["block"])
    for kind in ("resource_schemas", "data_source_schemas"):
        for name, schema in provider[kind].items():
            if not schema["block"].get("description"):
                missing.append(f"{name}: (the type)")
            missing += undescribed(name, schema["block"])
    assert not missing, "without a description:\n" + "\n".join(missing)
    server = provider["resource_schemas"]["nimbo_server"]["block"]["attributes"]
    assert "replaces the server" in server["region_id"]["description"]
