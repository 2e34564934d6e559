#!/usr/bin/env python3
"""Checks the include graph of src/: every include runs downward through the tiers, no two folders
include each other, directly or round a longer circle, and no two files do either (a file being a
header and its source together). Exit status 1 on a finding."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
# Lower number, lower tier. A subsystem's widget files sit above ui; its core files may not reach ui.
TIER = {"data": 0, "common": 1, "ui": 2, "import": 3, "reports": 3, "users": 3, "maintenance": 3, "shell": 4}
WIDGET_FILES = set()
findings = []
edges = {}
# Between files: "import/formats/W3cLog" -> the files it includes.
file_edges = {}
# Circles of files left for later work, each allowed as long as it grows no further.
ALLOWED_FILE_CIRCLES = [
    {"data/Database", "data/Schema", "data/Transaction"},
    {"reports/PeriodRows", "reports/ReportWriters"},
]

# The widget files are those the widgets library lists.
for folder in TIER:
    cmake = os.path.join(ROOT, folder, "CMakeLists.txt")
    if not os.path.exists(cmake):
        continue
    text = open(cmake, encoding="utf-8").read()
    m = re.search(r"target_sources\(kelvora_widgets PRIVATE(.*?)\)", text, re.S)
    if m:
        for name in m.group(1).split():
            WIDGET_FILES.add(f"{folder}/{name}")

for folder in TIER:
    for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/")
            unit = os.path.splitext(rel)[0]
            for line in open(os.path.join(dirpath, name), encoding="utf-8"):
                m = re.match(r'\s*#\s*include\s+"([a-z]+)/([^"]+)"', line)
                if not m or m.group(1) not in TIER:
                    continue
                included = os.path.splitext(f"{m.group(1)}/{m.group(2)}")[0]
                if included != unit:
                    file_edges.setdefault(unit, set()).add(included)
                target = m.group(1)
                if target == folder:
                    continue
                edges.setdefault(folder, set()).add(target)
                widget = rel in WIDGET_FILES
                if TIER[target] > TIER[folder]:
                    findings.append(f"{rel} includes {target}/{m.group(2)}: a higher tier")
                elif target == "ui" and not widget:
                    findings.append(f"{rel} (core) includes ui/{m.group(2)}")
                elif TIER[target] == TIER[folder] == 3 and f"{target}/{m.group(2)}" in WIDGET_FILES and not widget:
                    findings.append(f"{rel} (core) includes the widget file {target}/{m.group(2)}")
            if folder != "data" and "#include <sqlite3.h>" in open(os.path.join(dirpath, name), encoding="utf-8").read():
                findings.append(f"{rel} includes sqlite3.h outside the data layer")


def circle_from(start):
    stack = [(start, [start])]
    while stack:
        node, path = stack.pop()
        for nxt in sorted(edges.get(node, ())):
            if nxt == start:
                return path + [start]
            if nxt not in path:
                stack.append((nxt, path + [nxt]))
    return None


for folder in sorted(edges):
    c = circle_from(folder)
    if c and c[0] == min(c[:-1]):
        findings.append("circle between folders: " + " -> ".join(c))


def strong_components(graph):
    """Tarjan's algorithm, iteratively: the sets of files that reach each other."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    nodes = set(graph) | {n for targets in graph.values() for n in targets}
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = set()
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    component.add(n)
                    if n == node:
                        break
                if len(component) > 1:
                    out.append(component)
    return out


for component in strong_components(file_edges):
    if not any(component <= allowed for allowed in ALLOWED_FILE_CIRCLES):
        findings.append("circle between files: " + ", ".join(sorted(component)))

for folder in sorted(edges):
    print(f"{folder:12} -> {', '.join(sorted(edges[folder]))}")
for f in sorted(set(findings)):
    print("FINDING:", f)
print("include graph: " + ("clean" if not findings else f"{len(set(findings))} finding(s)"))
sys.exit(1 if findings else 0)
