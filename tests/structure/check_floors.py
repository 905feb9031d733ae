#!/usr/bin/env python3
"""Fails when an include in src/ runs up a floor or the include graph has a cycle.

Floors from the ground up; a file may include its own floor or any floor below it. Features
sit side by side on their floors, so the home feature's application may use the
authentication feature's data, but never its screens.
"""
import os
import re
import sys

FLOORS = [
    ("core", r"core/"),
    ("platform", r"platform/"),
    ("state", r"state/"),
    ("server", r"server/"),
    ("domain", r"features/[a-z_]+/domain/"),
    ("cells", r"features/[a-z_]+/[a-z_]+\.h$"),
    ("data", r"features/[a-z_]+/data/"),
    ("application", r"features/[a-z_]+/application/"),
    ("routing", r"routing/"),
    ("common widgets", r"common_widgets/"),
    ("presentation", r"features/[a-z_]+/presentation/"),
    ("app", r"(app/|main\.cpp$)"),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Code for one operating system lives in platform/<system>/ alone: a shared file that asks which
# system it is built for is per-system code in the wrong place.
SYSTEM_CONDITION = re.compile(
    r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(Q_OS_\w+|_WIN32|_WIN64|__linux__|__APPLE__|__GLIBC__)\b')
SYSTEM_FOLDERS = ("platform/linux/", "platform/windows/")
# Below the wall a plain <QWidget> does not compile, but a module-qualified include would.
SCREEN_INCLUDE = re.compile(r'^\s*#\s*include\s+<(QtWidgets|QtGui|QtPrintSupport)/')
WALL = 8  # floors below this index form the windowless library


def floor_of(path):
    for rank, (name, pattern) in enumerate(FLOORS):
        if re.match(pattern, path):
            return rank, name
    return None, None


def main(src):
    problems = []
    graph = {}
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, name), src)
            rank, floor = floor_of(path)
            if rank is None:
                problems.append(f"{path}: lies on no floor")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    if SYSTEM_CONDITION.match(line) and not path.startswith(SYSTEM_FOLDERS):
                        problems.append(f"{path}:{number}: asks for the operating system outside "
                                        "platform/linux/ and platform/windows/")
                    if rank < WALL and SCREEN_INCLUDE.match(line):
                        problems.append(f"{path}:{number}: a screen header below the wall")
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # generated or outside src/
                    graph.setdefault(path, set()).add(target)
                    target_rank, target_floor = floor_of(target)
                    if target_rank is not None and target_rank > rank:
                        problems.append(
                            f"{path}:{number}: includes {target}, "
                            f"from the {floor} floor up to the {target_floor} floor")

    # Headers and their sources form one unit, so a cycle through a .cpp counts too.
    def unit(path):
        return os.path.splitext(path)[0]

    units = {}
    for path, targets in graph.items():
        units.setdefault(unit(path), set()).update(unit(t) for t in targets if unit(t) != unit(path))
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(units.get(node, ())):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    sys.setrecursionlimit(10000)
    for node in sorted(units):
        if node not in state:
            visit(node, [node])

    for problem in problems:
        print(problem)
    print(f"{len(graph)} files read, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "src")))
