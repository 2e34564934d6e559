#!/usr/bin/env python3
"""Checks the include graph of src/: every include runs downward through the tiers, no two folders and no
two files include each other, directly or round a longer circle, and nothing outside the data layer names
the database engine. Exit status 1 on a finding."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
# Lower number, lower tier. A subsystem's widget files sit above ui; its core files may not reach ui.
TIER = {"data": 0, "common": 1, "ui": 2, "import": 3, "reports": 3, "users": 3, "maintenance": 3, "shell": 4}
# The engine's own words: outside src/data they mean a subsystem talks to the engine past the data layer.
# Comments count too, so a word cannot hide in one and come back as code.
ENGINE_WORDS = ["sqlite3_", "sqlite_", "PRAGMA", "pragma_", "data_version", "rowid", "NOT INDEXED", "VACUUM",
                "COLLATE KNOCASE", "BEGIN IMMEDIATE", '"-wal"', '"-shm"', '"-journal"']
# What a header of the data layer that other folders include may not name: the engine's types and headers.
ENGINE_TYPES = re.compile(r"\bsqlite3\w*|<sqlite3\.h>|\bPG\w+\b|\bPQ\w+|<libpq-fe\.h>|<postgresql/")
# Knots of files allowed to include each other, each named with why. The log import's: its feed, its
# batch reader and its W3C log share types that have no file of their own yet.
ALLOWED_KNOTS = [
    ["import/LineFeed", "import/LogImport"],
    ["import/LogImport", "import/ParallelFeed"],
    ["import/LogFormat", "import/W3cLog"],
]
WIDGET_FILES = set()
findings = []
edges = {}
file_edges = {}
data_headers_used = set()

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


def unit(rel):
    """A header and its source are one node of the file graph."""
    return os.path.splitext(rel)[0]


for folder in TIER:
    for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/")
            text = open(os.path.join(dirpath, name), encoding="utf-8").read()
            if folder != "data":
                for number, line in enumerate(text.splitlines(), 1):
                    for word in ENGINE_WORDS:
                        if word in line:
                            findings.append(f"{rel}:{number} names the engine ({word}) outside the data layer")
                if "#include <sqlite3.h>" in text:
                    findings.append(f"{rel} includes sqlite3.h outside the data layer")
            for line in text.splitlines():
                m = re.match(r'\s*#\s*include\s+"([a-z]+)/([^"]+)"', line)
                if not m or m.group(1) not in TIER:
                    continue
                target = m.group(1)
                included = f"{target}/{m.group(2)}"
                if unit(included) != unit(rel):
                    file_edges.setdefault(unit(rel), set()).add(unit(included))
                if target == "data" and folder != "data":
                    data_headers_used.add(included)
                if target == folder:
                    continue
                edges.setdefault(folder, set()).add(target)
                widget = rel in WIDGET_FILES
                if TIER[target] > TIER[folder]:
                    findings.append(f"{rel} includes {included}: a higher tier")
                elif target == "ui" and not widget:
                    findings.append(f"{rel} (core) includes {included}")
                elif TIER[target] == TIER[folder] == 3 and included in WIDGET_FILES and not widget:
                    findings.append(f"{rel} (core) includes the widget file {included}")

# A data header that others include may pull in no engine, nor another data header that does.
seen = set()
queue = sorted(data_headers_used)
while queue:
    header = queue.pop()
    if header in seen:
        continue
    seen.add(header)
    path = os.path.join(ROOT, header)
    if not os.path.exists(path):
        continue
    for number, line in enumerate(open(path, encoding="utf-8").read().splitlines(), 1):
        m = ENGINE_TYPES.search(line)
        if m:
            findings.append(f"{header}:{number} names the engine ({m.group(0)}) in a header included outside data")
        inc = re.match(r'\s*#\s*include\s+"(data/[^"]+)"', line)
        if inc:
            queue.append(inc.group(1))


def circle_from(graph, start):
    stack = [(start, [start])]
    while stack:
        node, path = stack.pop()
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                return path + [start]
            if nxt not in path:
                stack.append((nxt, path + [nxt]))
    return None


for folder in sorted(edges):
    c = circle_from(edges, folder)
    if c and c[0] == min(c[:-1]):
        findings.append("circle between folders: " + " -> ".join(c))

allowed = [set(k) for k in ALLOWED_KNOTS]
for node in sorted(file_edges):
    c = circle_from(file_edges, node)
    if c and c[0] == min(c[:-1]) and not any(set(c) <= k for k in allowed):
        findings.append("circle between files: " + " -> ".join(c))

for folder in sorted(edges):
    print(f"{folder:12} -> {', '.join(sorted(edges[folder]))}")
for f in sorted(set(findings)):
    print("FINDING:", f)
print("include graph: " + ("clean" if not findings else f"{len(set(findings))} finding(s)"))
sys.exit(1 if findings else 0)
