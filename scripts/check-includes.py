#!/usr/bin/env python3
"""Checks the include graph of src/: every include runs downward through the tiers, no two folders
include each other, directly or round a longer circle, and no two files do either (a file being a
header and its source together); and nothing outside the data layer names the database engine.
Exit status 1 on a finding."""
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
# Asking which engine a database has, or holding one engine's own connection: outside src/data the subsystems
# ask the data layer for an operation or a capability instead (comments count here too).
ENGINE_KIND = re.compile(r"\bisServer\w*|\bbyEngine\b|\bPgConnection\b|\bPgStatement\b|(?:\.|->)server\(\)")
# What a header of the data layer that other folders include may not name: an engine's types and headers.
ENGINE_TYPES = re.compile(r"\bsqlite3\w*|<sqlite3\.h>|\bPG[a-z]\w*|\bpg_\w+|\bPQ\w+|<libpq-fe\.h>|<postgresql/")
WIDGET_FILES = set()
findings = []
data_headers_used = set()
edges = {}
# Between files: "import/formats/W3cLog" -> the files it includes.
file_edges = {}
# Circles of files left for later work, each allowed as long as it grows no further; none today.
ALLOWED_FILE_CIRCLES = []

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
            text = open(os.path.join(dirpath, name), encoding="utf-8").read()
            if folder != "data":
                for number, line in enumerate(text.splitlines(), 1):
                    for word in ENGINE_WORDS:
                        if word in line:
                            findings.append(f"{rel}:{number} names the engine ({word}) outside the data layer")
                    kind = ENGINE_KIND.search(line)
                    if kind:
                        findings.append(f"{rel}:{number} asks for the engine ({kind.group(0)}) outside the data layer")
            for line in text.splitlines():
                m = re.match(r'\s*#\s*include\s+"([a-z]+)/([^"]+)"', line)
                if not m or m.group(1) not in TIER:
                    continue
                included = os.path.splitext(f"{m.group(1)}/{m.group(2)}")[0]
                if included != unit:
                    file_edges.setdefault(unit, set()).add(included)
                target = m.group(1)
                if target == "data" and folder != "data":
                    data_headers_used.add(f"{target}/{m.group(2)}")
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
            if folder != "data" and re.search(r"#\s*include\s*<(sqlite3|libpq-fe)\.h>", text):
                findings.append(f"{rel} includes an engine's header outside the data layer")

# A data header that others include may name no engine, nor include another data header that does.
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
