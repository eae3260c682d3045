#!/usr/bin/env python3
"""Runs every sh block of the README's "First five minutes" section, as a newcomer would.

    tests/readme.py README BIN_DIR...

Each block runs with bash -e in one scratch folder that holds a copy of data/, with the BIN_DIRs
first on the path. A line that starts the viewer (`orrelin FILE`) is run in the X server named by
DISPLAY and driven as the text says: `c` twice, `e`, then Escape once the figure is reported; the
figure must be a well-formed SVG. Fails on the first block that fails.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree


def section_blocks(readme: str):
    text = pathlib.Path(readme).read_text()
    start = text.index("## First five minutes")
    end = text.index("\n## ", start + 1)
    return re.findall(r"```sh\n(.*?)```", text[start:end], re.S)


def xdotool(*args):
    return subprocess.run(["timeout", "20", "xdotool", *args], capture_output=True, text=True)


def run_viewer(line: str, cwd: str, env: dict):
    viewer = subprocess.Popen(["bash", "-c", line], cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    try:
        found = xdotool("search", "--sync", "--onlyvisible", "--name", "^Orrelin$")
        window = found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None
        assert window, "the viewer's window did not appear"
        xdotool("mousemove", "--window", window, "250", "150")
        for key in ("c", "c", "e"):
            xdotool("key", "--window", window, key)
            time.sleep(0.3)
        figure = pathlib.Path(cwd, "orrelin_000.svg")
        for _ in range(200):
            if figure.exists() and figure.stat().st_size > 0:
                break
            time.sleep(0.1)
        time.sleep(1.0)
        xdotool("key", "--window", window, "Escape")
        output, _ = viewer.communicate(timeout=30)
    finally:
        if viewer.poll() is None:
            viewer.kill()
    assert viewer.returncode == 0, f"viewer exited {viewer.returncode}: {output}"
    assert "Wrote to file: orrelin_000.svg" in output, output
    root = ElementTree.parse(figure).getroot()
    assert root.tag.endswith("svg"), root.tag
    print(f"viewer: {output.strip()}")


def main() -> int:
    readme, bins = sys.argv[1], sys.argv[2:]
    blocks = section_blocks(readme)
    assert len(blocks) >= 4, f"only {len(blocks)} blocks in the section"
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copytree(pathlib.Path(readme).parent / "data", pathlib.Path(scratch) / "data")
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join(bins + [env.get("PATH", "")])
        for number, block in enumerate(blocks, 1):
            lines = [line for line in block.splitlines() if line.strip()]
            if any(re.match(r"orrelin\s", line) for line in lines):
                for line in lines:
                    run_viewer(line, scratch, env)
                continue
            # Each block also sees what the blocks before it exported (the path).
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block], cwd=scratch, env=env,
                                    capture_output=True, text=True)
            print(f"block {number}:\n{block}{result.stdout}{result.stderr}")
            if result.returncode != 0:
                print(f"block {number} failed with status {result.returncode}")
                return 1
        smooth = pathlib.Path(scratch, "smooth.csv").read_text().splitlines()
        assert smooth[0] == "x,y,nx,ny,curvature,stable" and len(smooth) == 261, smooth[:2]
    print(f"{len(blocks)} blocks of the README ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
