#!/usr/bin/python3
"""Turn photographs into Quadseek inputs.

  codebook  build a k-means codebook of SIFT descriptors from images, save it
  clusters  quantise one image into a cluster file with a saved codebook
  class     write the feature list and a class histogram from training boxes
  example   all of the above for one search image, reusing the codebook if it exists

Boxes are 'x1,y1,x2,y2', 1-based and inclusive, in the coordinates of the
cluster file (that is, of the image after --max-side downscaling).
"""

import argparse
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_io import (Parser, ToolError, boxes_or_file, fail, parse_box, read_clusters,  # noqa: E402
                         read_features, write_clusters)

PROG = "quadseek_prepare"
SETUP_HINT = "run tools/setup.sh (Debian's python3-opencv and python3-numpy) and use /usr/bin/python3"

# Extraction settings a codebook remembers, so that later images are described the same way. Every
# subcommand defaults to the recipe's, as docs/tools.md and tools/make_examples.sh use them: dense
# SIFT finds far more of an object than keypoints do. A codebook saved before keeps its own.
EXTRACT_DEFAULTS = {"max_side": 320, "dense": 6, "patch": 0, "max_keypoints": 0}
# Only the words the class holds: the weighted kernel (-k 2) divides by every target.
DEFAULT_WORDS = "nonzero"


def need_cv():
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        raise ToolError(f"this command needs {e.name}: {SETUP_HINT}")
    return sys.modules["cv2"], sys.modules["numpy"]


def load_image(path, max_side):
    """Grey image, downscaled so its longer side is at most max_side (0 = keep)."""
    cv2, _ = need_cv()
    if not os.path.isfile(path):
        raise ToolError(f"cannot read image '{path}': no such file")
    img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if img is None or img.size == 0:
        raise ToolError(f"cannot read image '{path}': not an image OpenCV can decode")
    return resize_to(img, max_side)


def resize_to(img, max_side):
    cv2, _ = need_cv()
    h, w = img.shape[:2]
    if max_side and max(h, w) > max_side:
        s = max_side / max(h, w)
        img = cv2.resize(img, (max(1, round(w * s)), max(1, round(h * s))), interpolation=cv2.INTER_AREA)
    if max(img.shape[:2]) > 65536:
        raise ToolError("image is larger than 65536 pixels on a side: use --max-side")
    return img


def describe(img, opts):
    """SIFT keypoints (or a dense grid) and descriptors: (N x 2 float xy, N x 128 float32)."""
    cv2, np = need_cv()
    sift = cv2.SIFT_create(nfeatures=opts["max_keypoints"])
    if opts["dense"] > 0:
        step = opts["dense"]
        size = opts["patch"] or 2 * step
        h, w = img.shape[:2]
        off = step // 2
        kps = [cv2.KeyPoint(float(x), float(y), float(size))
               for y in range(off, h, step) for x in range(off, w, step)]
        kps, desc = sift.compute(img, kps)
    else:
        kps, desc = sift.detectAndCompute(img, None)
    if desc is None or len(kps) == 0:
        return np.zeros((0, 2), np.float32), np.zeros((0, 128), np.float32)
    xy = np.array([k.pt for k in kps], np.float32)
    return xy, desc.astype(np.float32)


def quantise(desc, centers):
    _, np = need_cv()
    # Squared distances without the per-row constant: |c|^2 - 2 d.c
    d = (centers * centers).sum(1)[None, :] - 2.0 * desc @ centers.T
    return d.argmin(1)


def to_points(xy, words, shape):
    h, w = shape[:2]
    pts = []
    for (x, y), c in zip(xy.tolist(), words.tolist()):
        # 0-based subpixel centre -> 1-based pixel, kept inside the image.
        px = min(max(int(math.floor(x)) + 1, 1), w)
        py = min(max(int(math.floor(y)) + 1, 1), h)
        pts.append((px, py, int(c)))
    pts.sort(key=lambda p: (p[1], p[0], p[2]))
    return pts


def merged_opts(args, base=None):
    opts = dict(EXTRACT_DEFAULTS if base is None else base)
    for k in EXTRACT_DEFAULTS:
        v = getattr(args, k, None)
        if v is not None:
            opts[k] = v
    if opts["dense"] < 0 or opts["patch"] < 0 or opts["max_keypoints"] < 0 or opts["max_side"] < 0:
        raise ToolError("--dense, --patch, --max-keypoints and --max-side must not be negative")
    return opts


def build_codebook(images, k, opts, seed=1):
    cv2, np = need_cv()
    descs = []
    for p in images:
        _, d = describe(load_image(p, opts["max_side"]), opts)
        descs.append(d)
    data = np.concatenate(descs) if descs else np.zeros((0, 128), np.float32)
    if k < 1:
        raise ToolError("--num-words must be at least 1")
    if len(data) < k:
        raise ToolError(f"only {len(data)} descriptors in the training images, fewer than k={k} (--num-words)")
    cv2.setRNGSeed(seed)
    crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 100, 0.01)
    _, _, centers = cv2.kmeans(data, k, None, crit, 3, cv2.KMEANS_PP_CENTERS)
    # Stored as float16: round now so a fresh codebook quantises exactly like a reloaded one.
    return centers.astype(np.float16).astype(np.float32)


def save_codebook(path, centers, opts):
    _, np = need_cv()
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    with open(path, "wb") as f:  # an open file keeps numpy from appending '.npz'
        np.savez_compressed(f, centers=centers.astype(np.float16), meta=json.dumps(opts))


def load_codebook(path):
    _, np = need_cv()
    try:
        with np.load(path, allow_pickle=False) as z:
            centers = z["centers"].astype(np.float32)
            opts = dict(EXTRACT_DEFAULTS, **json.loads(str(z["meta"])))
    except (OSError, ValueError, KeyError) as e:
        raise ToolError(f"cannot read codebook '{path}': {e}")
    if centers.ndim != 2 or centers.shape[1] != 128 or len(centers) == 0:
        raise ToolError(f"codebook '{path}' is not a SIFT codebook")
    return centers, opts


def image_points(path, centers, opts):
    img = load_image(path, opts["max_side"])
    xy, desc = describe(img, opts)
    if len(desc) == 0:
        raise ToolError(f"image '{path}' gives no SIFT features (blank or too small?)")
    return to_points(xy, quantise(desc, centers), img.shape), img.shape


def box_counts(points, box, bin_of):
    x1, y1, x2, y2 = box
    counts = [0] * len(bin_of)
    inside = 0
    for x, y, c in points:
        if x1 <= x <= x2 and y1 <= y <= y2:
            inside += 1
            b = bin_of.get(c)
            if b is not None:
                counts[b] += 1
    return counts, inside


def class_histogram(training, features, words="all", round_counts=True):
    """training: list of (name, points, box). Returns (feature list, target values)."""
    if not training:
        raise ToolError("give at least one training box (--train CLUSTERS BOX)")
    if len(set(features)) != len(features):
        raise ToolError("the feature list repeats a cluster id")
    bin_of = {c: i for i, c in enumerate(features)}
    total = [0.0] * len(features)
    for name, points, box in training:
        counts, inside = box_counts(points, box, bin_of)
        if inside == 0:
            raise ToolError(f"training box {','.join(map(str, box))} in '{name}' is empty: it holds no points")
        total = [t + c for t, c in zip(total, counts)]
    mean = [t / len(training) for t in total]
    if round_counts:
        mean = [float(math.floor(m + 0.5)) for m in mean]
    pairs = list(zip(features, mean))
    if words == "nonzero":
        pairs = [p for p in pairs if p[1] > 0]
    elif words != "all":
        # Keep the n bins with the largest targets, in their original order.
        n = int(words)
        keep = set(sorted(range(len(pairs)), key=lambda i: (-pairs[i][1], i))[:n])
        pairs = [p for i, p in enumerate(pairs) if i in keep and p[1] > 0]
    if not pairs or all(v == 0 for _, v in pairs):
        raise ToolError("the class histogram is all zeros: the training boxes hold none of the feature list's "
                        "clusters (try --no-round or larger boxes)")
    return [p[0] for p in pairs], [p[1] for p in pairs]


def fmt(v):
    return str(int(v)) if float(v).is_integer() else f"{v:.6g}"


def warn_zero_targets(hist_path, feats, hist):
    """The weighted kernel refuses a class histogram with a target of 0: say so when one is written."""
    zeros = [c for c, v in zip(feats, hist) if v == 0]
    if zeros:
        print(f"{PROG}: warning: {hist_path}: {len(zeros)} of the {len(hist)} targets are 0 (cluster id "
              f"{fmt(zeros[0])}{' and more' if len(zeros) > 1 else ''}); the weighted kernel (-k 2) needs "
              f"every target above 0: --words nonzero keeps only the words with a positive target",
              file=sys.stderr)


def write_class(feat_path, hist_path, feats, hist):
    for p in (feat_path, hist_path):
        d = os.path.dirname(p)
        if d:
            os.makedirs(d, exist_ok=True)
    with open(feat_path, "w", encoding="utf-8") as f:
        f.writelines(f"{c}\n" for c in feats)
    with open(hist_path, "w", encoding="utf-8") as f:
        f.writelines(f"{fmt(v)}\n" for v in hist)
    warn_zero_targets(hist_path, feats, hist)


def words_arg(text):
    if text in ("all", "nonzero"):
        return text
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError("must be 'all', 'nonzero' or a positive count")
    return str(n)


def add_extract_opts(p, defaults=EXTRACT_DEFAULTS):
    g = p.add_argument_group("feature extraction (a saved codebook supplies its own unless given)")
    g.add_argument("--max-side", type=int, help=f"downscale so the longer side is at most this (0 = keep; "
                   f"default {defaults['max_side']})")
    g.add_argument("--dense", type=int, metavar="STEP", help="dense SIFT on a grid with this step in pixels, "
                   f"0 for SIFT keypoints (default {defaults['dense']})")
    g.add_argument("--patch", type=int, metavar="SIZE", help="dense SIFT patch size (default 2*STEP)")
    g.add_argument("--max-keypoints", type=int, metavar="N", help="keep the N strongest keypoints (0 = all)")


def add_class_opts(p, words=DEFAULT_WORDS):
    p.add_argument("--words", type=words_arg, default=words,
                   help="bins: 'all' codebook words, 'nonzero' target only (needed for kernel 2), or the N "
                        f"largest targets (default {words})")
    p.add_argument("--no-round", action="store_true", help="keep the averaged counts unrounded")


def make_parser():
    ap = Parser(tool=PROG, description=__doc__,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)

    p = sub.add_parser("codebook", help="build and save a k-means codebook")
    p.add_argument("images", nargs="+")
    p.add_argument("--num-words", "-k", type=int, default=64, metavar="N", help="number of visual words (default 64)")
    p.add_argument("--output", "-o", required=True, help="codebook file to write (.npz)")
    p.add_argument("--seed", type=int, default=1)
    add_extract_opts(p)

    p = sub.add_parser("clusters", help="quantise an image into a cluster file")
    p.add_argument("image")
    p.add_argument("--codebook", required=True)
    p.add_argument("--output", "-o", required=True, help="cluster file to write")
    add_extract_opts(p)

    p = sub.add_parser("class", help="feature list and class histogram from training boxes in cluster files")
    p.add_argument("--train", nargs=2, action="append", metavar=("CLUSTERS", "BOX"), required=True,
                   help="a cluster file and a box in it (repeat for more boxes)")
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--codebook", help="take the bins 0..k-1 from this codebook")
    src.add_argument("--num-words", "-k", type=int, metavar="N", help="bins are the cluster ids 0..N-1")
    src.add_argument("--features", help="use this existing feature list")
    p.add_argument("--features-out", required=True)
    p.add_argument("--hist-out", required=True)
    add_class_opts(p)

    p = sub.add_parser("example", help="cluster file, feature list, class histogram and truth for one image")
    p.add_argument("--codebook", required=True, help="reused if it exists, else built from all images given")
    p.add_argument("--num-words", "-k", type=int, default=64, metavar="N",
                   help="words when the codebook is built (default 64)")
    p.add_argument("--train", nargs=2, action="append", metavar=("IMAGE", "BOX"), required=True,
                   help="a training image and the object's box in it (repeat for more)")
    p.add_argument("--search", required=True, metavar="IMAGE", help="the image to search")
    p.add_argument("--truth", metavar="BOX", action="append",
                   help="ground-truth box in the search image, or a file of boxes, written to truth.txt "
                        "(repeat for more instances)")
    p.add_argument("--codebook-from", nargs="+", default=[], metavar="IMAGE",
                   help="more images for building the codebook")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--output", "-o", "--outdir", dest="outdir", required=True, metavar="DIR",
                   help="folder to write clusters.txt, features.txt, hist.txt and truth.txt to")
    add_extract_opts(p)
    add_class_opts(p)
    return ap


def cmd_codebook(a):
    opts = merged_opts(a)
    centers = build_codebook(a.images, a.num_words, opts, a.seed)
    save_codebook(a.output, centers, opts)
    print(f"{a.output}: {len(centers)} words from {len(a.images)} image(s)")


def cmd_clusters(a):
    centers, base = load_codebook(a.codebook)
    pts, shape = image_points(a.image, centers, merged_opts(a, base))
    write_clusters(a.output, pts)
    print(f"{a.output}: {len(pts)} points, image {shape[1]}x{shape[0]}")


def codebook_size(path):
    return len(load_codebook(path)[0])


def cmd_class(a):
    if a.features:
        features = read_features(a.features)
    else:
        k = codebook_size(a.codebook) if a.codebook else a.num_words
        if k < 1:
            raise ToolError("--num-words must be at least 1")
        features = list(range(k))
    training = [(c, read_clusters(c), parse_box(b)) for c, b in a.train]
    feats, hist = class_histogram(training, features, a.words, not a.no_round)
    write_class(a.features_out, a.hist_out, feats, hist)
    print(f"{a.hist_out}: {len(feats)} bins, {sum(hist):g} points in the target")


def check_inside(box, shape, name):
    h, w = shape[:2]
    if box[2] > w or box[3] > h:
        raise ToolError(f"box {','.join(map(str, box))} lies outside image '{name}' ({w}x{h} after scaling)")


def cmd_example(a):
    train = [(img, parse_box(b)) for img, b in a.train]
    truth = [b for t in a.truth for b in boxes_or_file(t)] if a.truth is not None else None
    if os.path.exists(a.codebook):
        centers, base = load_codebook(a.codebook)
        opts = merged_opts(a, base)
    else:
        opts = merged_opts(a)
        images = list(dict.fromkeys([t[0] for t in train] + [a.search] + a.codebook_from))
        centers = build_codebook(images, a.num_words, opts, a.seed)
        save_codebook(a.codebook, centers, opts)
        print(f"{a.codebook}: built {len(centers)} words")
    training = []
    for img, box in train:
        pts, shape = image_points(img, centers, opts)
        check_inside(box, shape, img)
        training.append((img, pts, box))
    pts, shape = image_points(a.search, centers, opts)
    for box in truth or []:
        check_inside(box, shape, a.search)
    feats, hist = class_histogram(training, list(range(len(centers))), a.words, not a.no_round)
    os.makedirs(a.outdir, exist_ok=True)
    write_clusters(os.path.join(a.outdir, "clusters.txt"), pts)
    write_class(os.path.join(a.outdir, "features.txt"), os.path.join(a.outdir, "hist.txt"), feats, hist)
    if truth is not None:
        with open(os.path.join(a.outdir, "truth.txt"), "w", encoding="utf-8") as f:
            f.writelines(" ".join(map(str, box)) + "\n" for box in truth)
    print(f"{a.outdir}: {len(pts)} points, image {shape[1]}x{shape[0]}, {len(feats)} bins")


def main(argv=None):
    a = make_parser().parse_args(argv)
    try:
        {"codebook": cmd_codebook, "clusters": cmd_clusters, "class": cmd_class, "example": cmd_example}[a.cmd](a)
    except ToolError as e:
        fail(PROG, e)
    except OSError as e:
        fail(PROG, f"{e.filename or ''}: {e.strerror or e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
