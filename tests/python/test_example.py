"""examples/smooth_plot.py runs as a user runs it and writes the README's picture, docs/smooth_plot.png;
the picture is read back with an independent decoder (Pillow) and must show the plot's colours."""
import subprocess
import sys

import numpy as np
from PIL import Image


def test_smooth_plot_writes_the_readme_picture(source):
    picture = source / "docs/smooth_plot.png"
    before = picture.stat().st_mtime_ns if picture.exists() else None
    run = subprocess.run([sys.executable, str(source / "examples/smooth_plot.py")], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == f"wrote {picture}"
    assert picture.exists() and picture.stat().st_mtime_ns != before
    image = np.asarray(Image.open(picture).convert("RGB")).astype(int)
    assert image.shape == (700, 750, 3)
    r, g, b = image[..., 0], image[..., 1], image[..., 2]
    # Reds and blues of the curvature map, black of the curve, and mostly white paper.
    assert np.count_nonzero((r > 150) & (g < 110) & (b < 110)) > 50
    assert np.count_nonzero((b > 150) & (r < 110)) > 50
    assert np.count_nonzero((r < 40) & (g < 40) & (b < 40)) > 200
    assert np.mean((r > 245) & (g > 245) & (b > 245)) > 0.5


def test_smooth_plot_takes_another_file_and_output(source, tmp_path):
    points = tmp_path / "ellipse.txt"
    t = np.linspace(0, 2 * np.pi, 200, endpoint=False)
    np.savetxt(points, np.column_stack([3 * np.cos(t), np.sin(t)]))
    out = tmp_path / "ellipse.png"
    run = subprocess.run([sys.executable, str(source / "examples/smooth_plot.py"), str(out), "--points", str(points),
                          "--width", "0.2"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert Image.open(out).size == (750, 700)
