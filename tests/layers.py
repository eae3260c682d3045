#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

The layers, lowest first; each may include from itself and from the layers it lists. Folders not
named here (tests/, bench/, fuzz/, examples/ are the programs over the layers) may include anything.

    tests/layers.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

# layer folder -> folders it may include from (besides its own)
LAYERS = {
    "util": [],
    "points": ["util"],
    "fit": ["util"],
    "engine": ["util", "points", "fit"],
    "batch": ["util", "points", "fit", "engine"],
    "python": ["util", "points", "fit", "engine", "batch"],  # batch: the tool's file reader
    "examples": ["util", "points", "fit", "engine"],
    "viewables": ["util"],
    "window": ["util", "viewables"],
    "app/model": ["util", "points", "fit", "engine"],
    "app": ["util", "points", "fit", "engine", "app/model", "viewables", "window"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path: str):
    """The most specific layer folder that holds path (app/model before app), or None."""
    best = None
    for layer in LAYERS:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    problems = []
    checked = 0
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or "build" in file.relative_to(root).parts[:1]:
            continue
        rel = file.relative_to(root).as_posix()
        own = layer_of(rel)
        if own is None:
            continue
        checked += 1
        allowed = set(LAYERS[own]) | {own}
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = layer_of(match.group(1))
            if target is None:
                if not (file.parent / match.group(1)).exists():
                    problems.append(f"{rel}:{number}: includes {match.group(1)}, which is in no layer")
            elif target not in allowed:
                problems.append(f"{rel}:{number}: {own} includes {match.group(1)} from {target}, a layer above or beside it")
    for problem in problems:
        print(problem)
    print(f"{checked} files checked, {len(problems)} includes against the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
