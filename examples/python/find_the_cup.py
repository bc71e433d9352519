#!/usr/bin/python3
"""Photograph -> points -> boxes -> picture in a few lines of Python.

Trains on the cup in scikit-image's coffee photograph (Debian's python3-skimage ships it, CC0),
finds it in a moved, noisy view of the same photograph with the codebook of examples/real/, and
draws the found box (red) and the truth (green).

    /usr/bin/python3 examples/python/find_the_cup.py [picture.png]

Needs the module on the path (PYTHONPATH=build/python, or installed) and python3-opencv.
"""

import os
import sys

import cv2
import numpy as np
import skimage.data

import quadseek
from quadseek.draw import iou, picture
from quadseek.prepare import class_histogram, describe, load_codebook, quantise, resize_to, to_points

HERE = os.path.dirname(os.path.abspath(__file__))
CUP = (88, 8, 222, 162)  # x1, y1, x2, y2 in the photograph at 320 pixels, 1-based
SHIFT = (50, 25)


def points_of(grey, centers, opts):
    xy, desc = describe(grey, opts)
    return to_points(xy, quantise(desc, centers), grey.shape)


def main(out="found-cup.png"):
    centers, opts = load_codebook(os.path.join(HERE, "..", "real", "codebook.npz"))
    photo = resize_to(cv2.cvtColor(skimage.data.coffee(), cv2.COLOR_RGB2BGR), opts["max_side"])
    # The view to search: the photograph moved by SHIFT (the border mirrored in) and noisy.
    h, w = photo.shape[:2]
    move = np.float32([[1, 0, SHIFT[0]], [0, 1, SHIFT[1]]])
    view = cv2.warpAffine(photo, move, (w, h), borderMode=cv2.BORDER_REFLECT)
    view = np.clip(view + np.random.default_rng(1).normal(0, 5, view.shape), 0, 255).astype(np.uint8)
    truth = (CUP[0] + SHIFT[0], CUP[1] + SHIFT[1], min(w, CUP[2] + SHIFT[0]), min(h, CUP[3] + SHIFT[1]))

    grey = lambda image: cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
    training = [("photograph", points_of(grey(photo), centers, opts), CUP)]
    bins, target = class_histogram(training, list(range(len(centers))), words="nonzero")
    best, = quadseek.search(np.array(points_of(grey(view), centers, opts)), bins, target, image_size=(w, h))

    picture(out, view, best.box, truth)
    print(f"{out}: found {best.box} (score {best.score:.4g}), truth {truth}, "
          f"IoU {iou(best.box, truth):.2f}")


if __name__ == "__main__":
    main(*sys.argv[1:2])
