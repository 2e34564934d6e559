#!/usr/bin/env python3
"""Checks the include graph of src/: every include runs downward through the tiers, and no two
folders include each other, directly or round a longer circle. Exit status 1 on a finding."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
# Lower number, lower tier. A subsystem's widget files sit above ui; its core files may not reach ui.
TIER = {"data": 0, "common": 1, "ui": 2, "import": 3, "reports": 3, "users": 3, "maintenance": 3, "shell": 4}
WIDGET_FILES = set()
findings = []
edges = {}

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
            for line in open(os.path.join(dirpath, name), encoding="utf-8"):
                m = re.match(r'\s*#\s*include\s+"([a-z]+)/([^"]+)"', line)
                if not m or m.group(1) not in TIER:
                    continue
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

for folder in sorted(edges):
    print(f"{folder:12} -> {', '.join(sorted(edges[folder]))}")
for f in sorted(set(findings)):
    print("FINDING:", f)
print("include graph: " + ("clean" if not findings else f"{len(set(findings))} finding(s)"))
sys.exit(1 if findings else 0)
