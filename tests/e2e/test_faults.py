"""Faults under load: servers created side by side while the simulator
answers some requests with errors, closes some connections without a reply
and delays others. Whatever fails is reported; nothing crashes; re-applying
converges; and in the end the simulator's servers and the state agree (no
server outside state, none lost).
"""

import json

from harness import tf
from servers import fast_api, server, state, write

COUNT = 12
ROUNDS = 4  # applies allowed to converge


def faults():
    return [
        {"path": "/v1/server/create", "method": "POST", "count": 2, "action": "close"},
        {"path": "/v1/server/create", "method": "POST", "count": 1, "status": 500,
         "body": "Internal error"},
        {"path": "/v1/server/list", "method": "GET", "count": 3, "status": 503,
         "body": "Service unavailable"},
        {"path": "/v1/server/private_networks", "method": "GET", "count": 2, "action": "close"},
        {"path": "/v1/server/list", "method": "GET", "count": 20, "delay_ms": 50},
        {"path": "/v1/server/label_set", "method": "POST", "count": 2, "status": 500,
         "body": "Internal error"},
    ]


def sim_servers(api):
    listing = api.api("GET", "/v1/server/list")
    return set() if listing.strip() == "[]" else set(json.loads(listing))


def state_servers(workdir):
    shown = json.loads(tf(workdir, "show", "-json").stdout)
    resources = shown.get("values", {}).get("root_module", {}).get("resources", [])
    return {r["values"]["id"] for r in resources if r["type"] == "nimbo_server"}


def converge(workdir, parallelism=6, rounds=ROUNDS):
    """Applies until an apply succeeds; returns the number of applies."""
    for n in range(1, rounds + 1):
        proc = tf(workdir, "apply", "-auto-approve", f"-parallelism={parallelism}", check=False)
        if proc.returncode == 0:
            return n
    raise AssertionError(f"no convergence after {rounds} applies:\n{proc.stdout}{proc.stderr}")


def fault_run(workdir, api, count, parallelism):
    """Creates `count` servers under the faults and re-applies until done.
    Returns the figures: applies needed, servers outside state, servers lost."""
    body = f'  count = {count}\n  os_id = data.nimbo_os.debian.id\n  label = "web-${{count.index}}"\n'
    write(workdir, server(body=body))
    api.control("/sim/faults", faults())
    first = tf(workdir, "apply", "-auto-approve", f"-parallelism={parallelism}", check=False)
    applies = 1 if first.returncode == 0 else 1 + converge(workdir, parallelism)
    in_state, in_sim = state_servers(workdir), sim_servers(api)
    return {"applies": applies, "orphans": len(in_sim - in_state), "lost": len(in_state - in_sim),
            "in_state": len(in_state), "first": first}


def test_faults_under_load_lose_nothing_and_converge(workdir, sim):
    api = fast_api(workdir, sim)
    figures = fault_run(workdir, api, COUNT, 6)
    first = figures["first"]
    out = " ".join((first.stdout + first.stderr).split())
    assert first.returncode == 1  # some of the faults hit
    assert "Error creating server" in out or "Error while waiting for Server" in out
    assert (figures["in_state"], figures["orphans"], figures["lost"]) == (COUNT, 0, 0)
    assert sorted(state(workdir, f"nimbo_server.web[{i}]")["label"] for i in range(COUNT)) == \
        sorted(f"web-{i}" for i in range(COUNT))
    assert tf(workdir, "plan", "-detailed-exitcode", check=False).returncode == 0

    # Label changes under faults, then destroy: nothing is left behind.
    main_tf = workdir.path / "main.tf"
    main_tf.write_text(main_tf.read_text().replace('"web-', '"db-'))
    api.control("/sim/faults", faults())
    converge(workdir)
    assert tf(workdir, "plan", "-detailed-exitcode", check=False).returncode == 0
    api.control("/sim/faults", faults()[3:5])
    for _ in range(ROUNDS):
        if tf(workdir, "destroy", "-auto-approve", check=False).returncode == 0:
            break
    assert sim_servers(api) == set() and state_servers(workdir) == set()
