#!/usr/bin/env python3
"""Prints one table of the demo's headline benchmarks from their JSON files.

Each row names what was measured, our time, the peer's time where one ran in
the same process, and the ratio (ours over the peer's: below 1 is faster).
Usage: bench_summary.py FILE.json...
"""
import json
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(run):
    return run["cpu_time"] * UNIT[run.get("time_unit", "ns")]


def shown(value):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if value >= scale:
            return f"{value / scale:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


runs = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for run in json.load(f)["benchmarks"]:
            if run.get("run_type", "iteration") == "iteration":
                # Without the "/iterations:50" or "/real_time" a run's name carries.
                runs[run["name"].split("/")[0]] = run

# (label, our benchmark, how the peer is found: a counter of ours holding the
# ratio, or the peer's own benchmark)
rows = [
    ("Script int loop vs Lua", "BM_InterpreterIntLoop", ("counter", "x_lua", "Lua 5.4")),
    ("Script float loop vs Lua", "BM_InterpreterFloatLoop", ("counter", "x_lua", "Lua 5.4")),
    ("Script call loop vs Lua", "BM_InterpreterCallLoop", ("counter", "x_lua", "Lua 5.4")),
    ("Script event call vs Lua", "BM_ScriptCallEvent", ("counter", "x_lua", "Lua 5.4")),
    ("Module player, 60 s of music", "BM_ModulePlayer60s", ("bench", "BM_PeerPlayer60s", "libopenmpt")),
    ("WAV decode, 10 s of sound", "BM_DecodeSoundTenSecondWav", ("bench", "BM_LibraryReadTenSecondWav", "libsndfile")),
    ("Undo step of a large model", "BM_HistoryBeginCommitLargeModel", ("bench", "BM_MemcpyLargeModelBytes", "memcpy")),
    ("World step, 1,000 actors", "BM_WorldStep1000Actors", None),
    ("Server tick, 128 players", "BM_ServerTickOf128LoggedInPlayers", None),
    ("Replication, 1,000 actors x 32", "BM_ReplicationPassOf1000ActorsFor32Players", None),
]
print(f"{'benchmark':34} {'ours':>10} {'peer':>22} {'ratio':>7}")
for label, name, peer in rows:
    run = runs.get(name)
    if run is None:
        print(f"{label:34} {'not run':>10}")
        continue
    ours = seconds(run)
    peer_text, ratio_text = "", ""
    if peer and peer[0] == "counter" and peer[1] in run:
        ratio = run[peer[1]]
        peer_text, ratio_text = f"{peer[2]} {shown(ours / ratio)}" if ratio else peer[2], f"{ratio:.2f}"
    elif peer and peer[0] == "bench" and peer[1] in runs:
        other = seconds(runs[peer[1]])
        peer_text, ratio_text = f"{peer[2]} {shown(other)}", f"{ours / other:.2f}"
    print(f"{label:34} {shown(ours):>10} {peer_text:>22} {ratio_text:>7}")
