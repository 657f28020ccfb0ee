#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a folder that is not below its own.

Arguments: the src folder, then one "folder=below1,below2" per module, as the
build declares them.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def reachable(modules: dict[str, set[str]], folder: str) -> set[str]:
    seen: set[str] = set()
    todo = [folder]
    while todo:
        for below in modules[todo.pop()]:
            if below not in seen:
                seen.add(below)
                todo.append(below)
    return seen


def main() -> int:
    src = Path(sys.argv[1])
    modules = {}
    for entry in sys.argv[2:]:
        folder, _, below = entry.partition("=")
        modules[folder] = {b for b in below.split(",") if b}

    faults = []
    for folder in sorted(p.name for p in src.iterdir() if p.is_dir()):
        if folder not in modules:
            faults.append(f"src/{folder}/: a folder that is no module of the build")
            continue
        allowed = reachable(modules, folder) | {folder}
        for file in sorted(src.joinpath(folder).rglob("*")):
            if file.suffix not in (".cpp", ".hpp", ".h"):
                continue
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in modules and match.group(1) not in allowed:
                    faults.append(f"{file.relative_to(src.parent)}:{number}: {folder}/ includes {match.group(1)}/, "
                                  f"which is not below it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
