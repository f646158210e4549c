#!/usr/bin/env python3
"""Checks the include graph of src/: no cycle between files, and each
layer includes only the layers below it (docs/architecture.md):

    c_api -> pipeline -> album, refine -> common;  c_api, exact -> common;
    c_api -> exact

(every layer may include the public headers of include/).  Prints what is
wrong and exits 1; silent and 0 when all holds."""
import pathlib
import re
import sys

ALLOWED = {
    "common": set(),
    "exact": {"common"},
    "refine": {"common"},
    "album": {"common"},
    "pipeline": {"common", "refine", "album"},
    "c_api": {"common", "exact", "pipeline"},
}

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
src = root / "src"
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
files = sorted(p for p in src.rglob("*") if p.suffix in {".h", ".hpp", ".cpp", ".inc"})
graph, problems = {}, []
for f in files:
    deps = []
    for name in include_re.findall(f.read_text(errors="replace")):
        for base in (f.parent, src):
            target = (base / name).resolve()
            if target.is_file() and src.resolve() in target.parents:
                deps.append(target)
                break
    graph[f.resolve()] = deps
    layer = f.relative_to(src).parts[0]
    for d in deps:
        other = d.relative_to(src.resolve()).parts[0]
        if other != layer and other not in ALLOWED.get(layer, set()):
            problems.append(f"{f.relative_to(root)} includes {d.relative_to(root.resolve())}: {layer} may not use {other}")

# cycles: Tarjan's strongly connected components
index, low, stack, on, comps, counter = {}, {}, [], set(), [], [0]
sys.setrecursionlimit(10000)
def visit(v):
    index[v] = low[v] = counter[0]; counter[0] += 1
    stack.append(v); on.add(v)
    for w in graph.get(v, []):
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v: break
        if len(comp) > 1 or v in graph.get(v, []):
            comps.append(comp)
for v in graph:
    if v not in index:
        visit(v)
for comp in comps:
    problems.append("include cycle: " + " -> ".join(str(p.relative_to(root.resolve())) for p in comp))

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
