"""The tools' functions from the package, and the example that chains them with the search."""

import os
import subprocess
import sys

import pytest

from conftest import ROOT


def test_prepare_and_draw_import_from_the_package():
    from quadseek.draw import picture
    from quadseek.prepare import class_histogram, image_points, load_codebook
    assert callable(picture) and callable(image_points) and callable(class_histogram)
    centers, opts = load_codebook(os.path.join(ROOT, "examples", "real", "codebook.npz"))
    assert centers.shape == (64, 128) and opts["dense"] == 6


def test_the_python_example_finds_the_cup(tmp_path):
    pytest.importorskip("cv2")
    pytest.importorskip("skimage")
    out = tmp_path / "cup.png"
    p = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "python", "find_the_cup.py"), str(out)],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert out.stat().st_size > 1000
    iou = float(p.stdout.rsplit("IoU", 1)[1])
    assert iou > 0.7, p.stdout
