#!/usr/bin/python3
"""CESS against ESS on the benchmark workloads, and on photographs where the object is only partly
visible or matched (made from scikit-image's photographs with the preparation tool), there also
against a numpy sliding window.

usage: cess_bench.py BUILD [--runs N] [--keep DIR]

Photographs of 640 pixels along their longer side, every codebook word a bin: a horizontally
flipped cat face (dense SIFT, 200 words), the cat face with its left half out of the picture, a
rescaled face (dense, 200), a cup pasted into a cluttered scene (SIFT keypoints, 200 words, and
dense, 200), and a face with 1000 words. Each algorithm's field-6 time is the median of N runs, ESS and \
CESS in turn. The sliding
window scores every window of a 4-pixel stride at sizes in 1.25x steps over an integral histogram
(numpy, the same kernel), and its time is the window scan alone, the integral histogram built.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import skimage.data

from quadseek_runs import check_usage, lines_of, make_workload, timed_lines_of

HERE = os.path.dirname(os.path.abspath(__file__))
PREPARE = os.path.join(HERE, "..", "tools", "quadseek_prepare.py")
DATA = os.path.dirname(skimage.data.__file__)


def load(photo):
    im = cv2.imread(os.path.join(DATA, photo))
    h, w = im.shape[:2]
    s = 640 / max(h, w)
    return cv2.resize(im, (round(w * s), round(h * s)), interpolation=cv2.INTER_AREA)


def scaled(im, scale):
    h, w = im.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2, h / 2), 0.0, scale)
    return cv2.warpAffine(im, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


def pasted(background, thing, box, at, scale):
    """`thing`'s box scaled and pasted into `background` at `at` (0-based); returns the image and the
    pasted box, 1-based."""
    x1, y1, x2, y2 = box
    crop = thing[y1 - 1:y2, x1 - 1:x2]
    crop = cv2.resize(crop, (round(crop.shape[1] * scale), round(crop.shape[0] * scale)), interpolation=cv2.INTER_AREA)
    out = background.copy()
    h, w = crop.shape[:2]
    out[at[1]:at[1] + h, at[0]:at[0] + w] = crop
    return out, (at[0] + 1, at[1] + 1, at[0] + w, at[1] + h)


def cases():
    chelsea, astronaut, coffee = load("chelsea.png"), load("astronaut.png"), load("coffee.png")
    face, cup, astro_face = (160, 60, 520, 400), (176, 16, 444, 324), (216, 36, 360, 200)
    w = chelsea.shape[1]
    flipped = cv2.flip(chelsea, 1)
    hidden = cv2.warpAffine(chelsea, np.float32([[1, 0, -250], [0, 1, 0]]), (w, chelsea.shape[0]),
                            borderMode=cv2.BORDER_CONSTANT)
    scene, scene_box = pasted(chelsea, coffee, cup, (340, 160), 0.8)
    return [
        ("flipped face", chelsea, face, flipped, (w + 1 - face[2], face[1], w + 1 - face[0], face[3]), 200, 4),
        ("half-hidden face", chelsea, face, hidden, (1, face[1], face[2] - 250, face[3]), 200, 4),
        ("rescaled face", astronaut, astro_face, scaled(astronaut, 0.7), None, 200, 4),
        ("cup in scene, keypoints", coffee, cup, scene, scene_box, 200, 0),
        ("cup in scene, dense", coffee, cup, scene, scene_box, 200, 4),
        ("face, 1000 words", astronaut, astro_face, scaled(astronaut, 1.2), None, 1000, 4),
    ]


def prepare(work, name, train, box, search, truth, words, dense):
    folder = os.path.join(work, name.replace(" ", "-").replace(",", ""))
    os.makedirs(folder, exist_ok=True)
    cv2.imwrite(os.path.join(folder, "train.png"), train)
    cv2.imwrite(os.path.join(folder, "search.png"), search)
    args = ["/usr/bin/python3", PREPARE, "example", "--codebook", os.path.join(folder, "codebook.npz"), "-k",
            str(words), "--train", os.path.join(folder, "train.png"), ",".join(map(str, box)), "--search",
            os.path.join(folder, "search.png"), "--dense", str(dense), "--max-side", "640", "-o", folder]
    if truth:
        args += ["--truth", ",".join(map(str, truth))]
    subprocess.run(args, check=True, capture_output=True)
    return folder


def sliding_window(folder):
    """Best score and time of a 4-pixel-stride sliding window at sizes in 1.25x steps."""
    points = np.loadtxt(os.path.join(folder, "clusters.txt"), ndmin=2)
    features = np.loadtxt(os.path.join(folder, "features.txt"), ndmin=1)
    target = np.loadtxt(os.path.join(folder, "hist.txt"), ndmin=1)
    width, height = int(points[:, 0].max()), int(points[:, 1].max())
    binOf = {int(f): i for i, f in reversed(list(enumerate(features)))}
    bins = np.array([binOf.get(int(c), -1) for c in points[:, 2]])
    keep = bins >= 0
    counts = np.zeros((height + 1, width + 1, len(features)), np.int32)
    np.add.at(counts, (points[keep, 1].astype(int), points[keep, 0].astype(int), bins[keep]), 1)
    integral = counts.cumsum(0).cumsum(1)
    start = time.monotonic()
    best = -np.inf
    sizes = []
    s = 8.0
    while s <= max(width, height):
        sizes.append(int(round(s)))
        s *= 1.25
    for bw in (z for z in sizes if z <= width):
        for bh in (z for z in sizes if z <= height):
            xs, ys = np.arange(0, width - bw + 1, 4), np.arange(0, height - bh + 1, 4)
            y0, x0 = np.meshgrid(ys, xs, indexing="ij")
            c = (integral[y0 + bh, x0 + bw] - integral[y0, x0 + bw]
                 - integral[y0 + bh, x0] + integral[y0, x0]).astype(float)
            score = -(((c - target) ** 2) / (c + target + 1e-10)).sum(axis=2)
            best = max(best, float(score.max()))
    return best, (time.monotonic() - start) * 1000.0


def main():
    args = sys.argv[1:]
    runs, keep = 3, None
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    check_usage(__doc__, args, 1)
    binary = os.path.join(args[0], "quadseek")
    work = keep or tempfile.mkdtemp()
    print("| workload | ESS iterations | CESS iterations | ESS ms | CESS ms | CESS / ESS (median of pairs) "
          "| ESS MiB | CESS MiB | same score |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name in ("bow", "absent", "grid", "five", "small"):
        folder = make_workload(args[0], name, os.path.join(work, name))
        pairs = []
        for _ in range(runs):
            pairs.append((lines_of(binary, 0, folder)[0], lines_of(binary, 4, folder)[0]))
        ess, cess = pairs[0]
        print("| %s | %s | %s | %.1f | %.1f | %.2f | %s | %s | %s |"
              % (name, ess[7], cess[7], statistics.median(float(e[5]) for e, _ in pairs),
                 statistics.median(float(c[5]) for _, c in pairs),
                 statistics.median(float(c[5]) / max(float(e[5]), 1e-3) for e, c in pairs), ess[6], cess[6],
                 "yes" if ess[0] == cess[0] else "%s vs %s" % (ess[0], cess[0])))
    print()
    print("| photograph | points, bins | ESS iterations | CESS iterations | fewer | ESS ms | CESS ms | faster |"
          " ESS MiB | CESS MiB | same score | window ms | window best | CESS ahead of window |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, train, box, search, truth, words, dense in cases():
        folder = prepare(work, name, train, box, search, truth, words, dense)
        times = {0: [], 4: []}
        lines = {}
        for _ in range(runs):
            for a in (0, 4):
                out, _wall = timed_lines_of(binary, a, folder)
                lines[a] = out[0]
                times[a].append(float(out[0][5]))
        ess, cess = lines[0], lines[4]
        ess_ms, cess_ms = statistics.median(times[0]), statistics.median(times[4])
        n_points = sum(1 for _ in open(os.path.join(folder, "clusters.txt")))
        n_bins = sum(1 for _ in open(os.path.join(folder, "features.txt")))
        window_best, window_ms = sliding_window(folder)
        print("| %s | %d, %d | %s | %s | %.1fx | %.1f | %.1f | %.1fx | %s | %s | %s | %.0f | %.4g | %.0fx |"
              % (name, n_points, n_bins, ess[7], cess[7], float(ess[7]) / max(float(cess[7]), 1), ess_ms, cess_ms,
                 ess_ms / max(cess_ms, 1e-3), ess[6], cess[6],
                 "yes" if ess[0] == cess[0] else "%s vs %s" % (ess[0], cess[0]),
                 window_ms, window_best, window_ms / max(cess_ms, 1e-3)))


if __name__ == "__main__":
    main()
