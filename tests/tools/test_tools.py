"""Tests for the Python tools in tools/: run with
    /usr/bin/python3 -m unittest discover -s tests/tools -v
from the project root. Tests needing python3-opencv, python3-numpy or
python3-skimage skip with a message when those are missing (tools/setup.sh
installs them); the batch tests use fake binaries and need neither.
"""

import csv
import io
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
sys.path.insert(0, TOOLS)

import quadseek_io as qio  # noqa: E402
import quadseek_prepare as prep  # noqa: E402

try:
    import cv2
    import numpy as np
    HAVE_CV = True
except ImportError:
    HAVE_CV = False
try:
    import skimage  # noqa: F401
    HAVE_SKIMAGE = True
except ImportError:
    HAVE_SKIMAGE = False

NEED_CV = unittest.skipUnless(HAVE_CV, "python3-opencv / python3-numpy not installed: run tools/setup.sh")
BINARY = os.environ.get("QUADSEEK_BINARY", os.path.join(ROOT, "build", "quadseek"))


def read(path):
    with open(path) as f:
        return f.read()


def run_tool(name, *args, stdin=None):
    p = subprocess.run([sys.executable, os.path.join(TOOLS, name), *map(str, args)], input=stdin,
                       capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


class TmpDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qs-tools-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, text, mode=None):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(textwrap.dedent(text))
        if mode:
            os.chmod(p, mode)
        return p

    def assertCleanError(self, rc, err, *fragments):
        """One message line, non-zero status, no traceback."""
        self.assertNotEqual(rc, 0)
        self.assertNotIn("Traceback", err)
        last = err.strip().splitlines()[-1] if err.strip() else ""
        self.assertIn("error:", last)
        for f in fragments:
            self.assertIn(f, last)


class SharedHelpers(unittest.TestCase):
    def test_parse_box(self):
        good = [("1,2,3,4", (1, 2, 3, 4)), ("5 6 5 6", (5, 6, 5, 6)), (" 1, 1 ,9,9 ", (1, 1, 9, 9))]
        for text, box in good:
            with self.subTest(text=text):
                self.assertEqual(qio.parse_box(text), box)
        bad = [("1,2,3", "four"), ("a,b,c,d", "four"), ("1,2,3,4,5", "four"), ("0,1,3,4", "start at 1"),
               ("5,1,4,9", "empty"), ("1,9,4,8", "empty"), ("1.5,2,3,4", "four")]
        for text, why in bad:
            with self.subTest(text=text), self.assertRaises(qio.ToolError) as cm:
                qio.parse_box(text)
            self.assertIn(why, str(cm.exception))

    def test_iou(self):
        cases = [((1, 1, 10, 10), (1, 1, 10, 10), 1.0),
                 ((1, 1, 10, 10), (6, 1, 15, 10), 50 / 150),
                 ((1, 1, 10, 10), (11, 1, 20, 10), 0.0),      # touching edges do not overlap
                 ((1, 1, 1, 1), (1, 1, 2, 2), 1 / 4),
                 ((3, 3, 4, 4), (1, 1, 10, 10), 4 / 100)]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertAlmostEqual(qio.iou(a, b), want)
                self.assertAlmostEqual(qio.iou(b, a), want)

    def test_match_boxes_greedy_in_rank_order(self):
        truth = [(1, 1, 10, 10), (21, 1, 30, 10)]
        found = [(2, 1, 11, 10), (1, 1, 10, 10), (23, 1, 32, 10), (45, 1, 60, 10)]
        got = [(m, round(v, 4)) for m, v in qio.match_boxes(found, truth)]
        # The 2nd box overlaps the 1st truth box best, but the 1st found box took it: unmatched.
        self.assertEqual(got, [(0, 0.8182), (None, 1.0), (1, 0.6667), (None, 0.0)])
        self.assertEqual(qio.match_boxes(found[:1], []), [(None, None)])

    def test_parse_result(self):
        r = qio.parse_result("-10.5, 3,4,50,60, 12.25, 4.5, 77\n")
        self.assertEqual((r["score"], r["x1"], r["y1"], r["x2"], r["y2"], r["ms"], r["mib"], r["work"]),
                         (-10.5, 3, 4, 50, 60, 12.25, 4.5, 77))
        self.assertEqual(qio.parse_result("-inf, 1,1,1,1, 0, 0, 0")["score"], float("-inf"))
        for bad in ["", "usage text", "1, 2,3,4, 5, 6, 7", "x, 1,1,1,1, 0, 0, 0", "1, 1,1,1,1.5, 0, 0, 0"]:
            with self.subTest(line=bad):
                self.assertIsNone(qio.parse_result(bad))


class ClassHistogram(TmpDir):
    """The class histogram from training boxes works on cluster files alone."""

    POINTS = [(1, 1, 0), (2, 1, 1), (2, 2, 1), (5, 5, 2), (6, 5, 2), (6, 6, 7), (9, 9, 0)]

    def test_counts_average_round_and_select(self):
        a = ("a", self.POINTS, (1, 1, 2, 2))          # words 0:1, 1:2
        b = ("b", self.POINTS, (1, 1, 6, 6))          # words 0:1, 1:2, 2:2 (7 is no bin)
        cases = [
            ([a], "all", True, [0, 1, 2, 3], [1, 2, 0, 0]),
            ([a, b], "all", True, [0, 1, 2, 3], [1, 2, 1, 0]),            # 2.0/2 = 1; 0.5 rounds up
            ([a, b], "all", False, [0, 1, 2, 3], [1, 2, 1, 0]),
            ([a, b, b], "all", False, [0, 1, 2, 3], [1, 2, 4 / 3, 0]),
            ([a, b, b], "all", True, [0, 1, 2, 3], [1, 2, 1, 0]),
            ([a, b], "nonzero", True, [0, 1, 2], [1, 2, 1]),
            ([a, b], "1", True, [1], [2]),
            ([a, b], "2", True, [0, 1], [1, 2]),                          # ties keep list order
        ]
        for training, words, rnd, feats, hist in cases:
            with self.subTest(n=len(training), words=words, rnd=rnd):
                f, h = prep.class_histogram(training, [0, 1, 2, 3], words, rnd)
                self.assertEqual(f, feats)
                for got, want in zip(h, hist):
                    self.assertAlmostEqual(got, want)

    def test_refusals(self):
        cases = [([("a", self.POINTS, (3, 3, 4, 4))], [0, 1], "empty"),
                 ([("a", self.POINTS, (6, 6, 6, 6))], [0, 1], "all zeros"),      # only word 7 inside
                 ([], [0, 1], "at least one"),
                 ([("a", self.POINTS, (1, 1, 9, 9))], [0, 1, 0], "repeats")]
        for training, feats, why in cases:
            with self.subTest(why=why), self.assertRaises(qio.ToolError) as cm:
                prep.class_histogram(training, feats)
            self.assertIn(why, str(cm.exception))

    def test_command_writes_matching_files(self):
        c = self.write("c.txt", "".join(f"{x} {y} {i}\n" for x, y, i in self.POINTS))
        # The old short -k and the long --num-words; the default keeps the nonzero words only.
        for words, feats, hist in ([], "0\n1\n2\n", "1\n2\n2\n"), (["--words", "all"], "0\n1\n2\n3\n", "1\n2\n2\n0\n"):
            for count in "-k", "--num-words":
                with self.subTest(words=words, count=count):
                    rc, out, err = run_tool("quadseek_prepare.py", "class", "--train", c, "1,1,6,6", count, 4, *words,
                                            "--features-out", self.path("f.txt"), "--hist-out", self.path("h.txt"))
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(read(self.path("f.txt")), feats)
                    self.assertEqual(read(self.path("h.txt")), hist)
                    if words:  # a target of 0 is written: the weighted kernel would refuse it
                        self.assertEqual(err, f"quadseek_prepare: warning: {self.path('h.txt')}: 1 of the 4 targets "
                                         "are 0 (cluster id 3); the weighted kernel (-k 2) needs every target above "
                                         "0: --words nonzero keeps only the words with a positive target\n")
                    else:
                        self.assertEqual(err, "")

    def test_command_errors(self):
        c = self.write("c.txt", "1 1 0\n2 2 1\n")
        bad = self.write("bad.txt", "1 1\n")
        cases = [
            (["--train", c, "5,5,4,4", "-k", 2], "empty"),
            (["--train", c, "3,3,9,9", "-k", 2], "empty"),
            (["--train", c, "1,1", "-k", 2], "four"),
            (["--train", self.path("none.txt"), "1,1,2,2", "-k", 2], "cannot read cluster file"),
            (["--train", bad, "1,1,2,2", "-k", 2], "x y clusterId"),
            (["--train", c, "1,1,2,2", "--features", self.path("none.txt")], "cannot read feature list"),
            (["--train", c, "1,1,2,2", "-k", 2, "--words", "zero"], "nonzero"),
            (["--train", c, "1,1,2,2"], "required"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                rc, _, err = run_tool("quadseek_prepare.py", "class", *args, "--features-out",
                                      self.path("f.txt"), "--hist-out", self.path("h.txt"))
                self.assertCleanError(rc, err, why)


def synthetic_photo(path, where=(40, 30), seed=0, size=(120, 160)):
    """Grey noise background with one high-contrast textured square: the 'object'."""
    rng = np.random.default_rng(seed)
    img = cv2.GaussianBlur(rng.integers(90, 130, size).astype(np.uint8), (0, 0), 3)
    obj = cv2.GaussianBlur(np.random.default_rng(99).integers(0, 255, (40, 40)).astype(np.uint8), (0, 0), 1.5)
    obj = cv2.equalizeHist(obj)
    x, y = where
    img[y:y + 40, x:x + 40] = obj
    cv2.imwrite(path, img)
    return (x + 1, y + 1, x + 40, y + 40)


@NEED_CV
class Prepare(TmpDir):
    def setUp(self):
        super().setUp()
        self.train = self.path("train.png")
        self.train_box = synthetic_photo(self.train, (20, 20), seed=1)
        self.search = self.path("search.png")
        self.truth = synthetic_photo(self.search, (100, 60), seed=2)
        self.cb = self.path("cb.npz")

    def codebook(self, *extra):
        rc, out, err = run_tool("quadseek_prepare.py", "codebook", "-k", 8, "--dense", 4, "-o", self.cb,
                                self.train, self.search, *extra)
        self.assertEqual(rc, 0, err)

    def test_clusters_file_format_and_codebook_reuse(self):
        self.codebook()
        outs = []
        for i in range(2):
            o = self.path(f"c{i}.txt")
            rc, _, err = run_tool("quadseek_prepare.py", "clusters", "--codebook", self.cb, self.search, "-o", o)
            self.assertEqual(rc, 0, err)
            outs.append(read(o))
        self.assertEqual(outs[0], outs[1])
        lines = outs[0].splitlines()
        self.assertGreater(len(lines), 500)   # a 4-pixel grid on 160x120
        for line in lines:
            self.assertRegex(line, r"^\d+ \d+ \d+$")
        pts = qio.read_clusters(self.path("c0.txt"))
        self.assertTrue(all(1 <= x <= 160 and 1 <= y <= 120 and 0 <= c < 8 for x, y, c in pts))
        # The codebook remembers dense extraction: keypoint mode would give far fewer points.
        self.assertEqual(prep.load_codebook(self.cb)[1]["dense"], 4)

    def test_keypoints_and_downscaling(self):
        rc, _, err = run_tool("quadseek_prepare.py", "codebook", "-k", 4, "--dense", 0, "--max-side", 80, "-o", self.cb,
                              self.train, self.search)
        self.assertEqual(rc, 0, err)
        o = self.path("c.txt")
        rc, _, err = run_tool("quadseek_prepare.py", "clusters", "--codebook", self.cb, self.search, "-o", o)
        self.assertEqual(rc, 0, err)
        pts = qio.read_clusters(o)
        self.assertTrue(all(x <= 80 and y <= 60 for x, y, _ in pts))

    def test_example_finds_the_object(self):
        out = self.path("ex")
        rc, _, err = run_tool("quadseek_prepare.py", "example", "--codebook", self.cb, "-k", 16, "--dense", 4,
                              "--words", "all", "--train", self.train, ",".join(map(str, self.train_box)),
                              "--search", self.search, "--truth", ",".join(map(str, self.truth)), "-o", out)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(self.cb))
        feats = qio.read_features(os.path.join(out, "features.txt"))
        hist = qio.read_numbers(os.path.join(out, "hist.txt"), "hist")
        self.assertEqual(len(feats), len(hist))
        self.assertEqual(len(feats), 16)
        self.assertTrue(all(float(v).is_integer() for v in hist))
        # Every grid point of the 40x40 object box is one count of the target.
        self.assertEqual(sum(hist), 100)
        self.assertEqual(qio.read_boxes_file(os.path.join(out, "truth.txt")), [self.truth])
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no quadseek binary at {BINARY}: build it to check the search too")
        p = subprocess.run([BINARY, "-a", "0", "-k", "1", "-c", os.path.join(out, "clusters.txt"), "-f",
                            os.path.join(out, "features.txt"), "-h", os.path.join(out, "hist.txt")],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 1, p.stdout)
        r = qio.parse_result(p.stdout)
        self.assertGreater(qio.iou((r["x1"], r["y1"], r["x2"], r["y2"]), self.truth), 0.7)

    def test_subcommand_defaults_are_the_recipes(self):
        rc, _, err = run_tool("quadseek_prepare.py", "codebook", "--num-words", 8, "--output", self.cb, self.train)
        self.assertEqual(rc, 0, err)
        self.assertEqual(prep.load_codebook(self.cb)[1]["dense"], 6)    # dense SIFT, step 6
        c = self.path("c.txt")
        rc, _, err = run_tool("quadseek_prepare.py", "clusters", "--codebook", self.cb, self.train, "--output", c)
        self.assertEqual(rc, 0, err)
        rc, _, err = run_tool("quadseek_prepare.py", "class", "--codebook", self.cb, "--train", c,
                              ",".join(map(str, self.train_box)), "--features-out", self.path("f.txt"),
                              "--hist-out", self.path("h.txt"))
        self.assertEqual(rc, 0, err)
        hist = qio.read_numbers(self.path("h.txt"), "hist")
        self.assertTrue(0 < len(hist) <= 8 and all(v > 0 for v in hist))  # --words nonzero

    def test_example_defaults_are_the_recipes(self):
        out = self.path("ex")
        rc, _, err = run_tool("quadseek_prepare.py", "example", "--codebook", self.cb, "--num-words", 16, "--train",
                              self.train, ",".join(map(str, self.train_box)), "--search", self.search, "--output", out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(prep.load_codebook(self.cb)[1]["dense"], 6)    # dense SIFT, step 6
        hist = qio.read_numbers(os.path.join(out, "hist.txt"), "hist")
        self.assertTrue(0 < len(hist) <= 16 and all(v > 0 for v in hist))  # --words nonzero

    def test_errors(self):
        self.codebook()
        notimg = self.write("notimg.png", "this is text\n")
        blank = self.path("blank.png")
        cv2.imwrite(blank, np.full((50, 50), 128, np.uint8))
        broken_cb = self.write("broken.npz", "not a zip")
        kp = self.path("kp.npz")
        ex = ["example", "--codebook", self.cb, "--search", self.search, "-o", self.path("ex")]
        cases = [
            (["clusters", "--codebook", self.cb, self.path("missing.png"), "-o", self.path("o")],
             "cannot read image", "no such file"),
            (["clusters", "--codebook", self.cb, notimg, "-o", self.path("o")], "cannot read image", "decode"),
            (["clusters", "--codebook", broken_cb, self.search, "-o", self.path("o")], "cannot read codebook"),
            (["clusters", "--codebook", self.path("none.npz"), self.search, "-o", self.path("o")],
             "cannot read codebook"),
            (["codebook", "-k", 100000, "--dense", 8, "-o", kp, self.train], "fewer than k"),
            (["codebook", "-k", 2, "-o", kp, notimg], "cannot read image"),
            (["codebook", "-k", 2, "--dense", -1, "-o", kp, self.train], "negative"),
            (["clusters", "--codebook", kp if os.path.exists(kp) else self.cb, blank, "--dense", 0,
              "-o", self.path("o")], "no SIFT features"),
            (ex + ["--train", self.train, "10,10,5,5"], "empty"),
            (ex + ["--train", self.train, "1,1,1,1"], "empty"),      # no grid point in a 1-pixel corner
            (ex + ["--train", self.train, "1,1,500,50"], "outside"),
            (ex + ["--train", self.train, "1,1,20,20", "--truth", "1,1,900,9"], "outside"),
            (ex + ["--train", notimg, "1,1,20,20"], "cannot read image"),
            (["nosuchcommand"], "invalid choice"),
        ]
        for args, *why in cases:
            with self.subTest(args=args):
                rc, _, err = run_tool("quadseek_prepare.py", *args)
                self.assertCleanError(rc, err, *why)


class Draw(TmpDir):
    RESULT = "-3.5, 2,3,6,7, 1.0, 2.0, 42"

    def setUp(self):
        super().setUp()
        self.c = self.write("c.txt", "1 1 5\n4 4 6\n8 9 7\n10 10 5\n")
        self.f = self.write("f.txt", "5\n6\n")

    def test_svg_boxes_and_points(self):
        o = self.path("o.svg")
        rc, _, err = run_tool("quadseek_draw.py", "-c", self.c, "-f", self.f, "-r", self.RESULT,
                              "-t", "1,1,4,4", "--scale", 3, "-o", o)
        self.assertEqual(rc, 0, err)
        root = ET.parse(o).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual((root.get("width"), root.get("height")), ("30", "30"))   # points' extent 10x10
        rects = {r.get("class"): r for r in root.iter(ns + "rect") if r.get("class")}
        want = {"found": ("3", "6", "15", "15"), "truth": ("0", "0", "12", "12")}
        for name, (x, y, w, h) in want.items():
            r = rects[name]
            self.assertEqual((r.get("x"), r.get("y"), r.get("width"), r.get("height")), (x, y, w, h), name)
        fills = [c.get("fill") for c in root.iter(ns + "circle")]
        self.assertEqual(len(fills), 4)
        self.assertEqual(fills[0], fills[3])          # same bin, same colour
        self.assertNotEqual(fills[0], fills[1])
        self.assertEqual(fills[2], "#969696")         # cluster 7 is not a bin
        self.assertIn("IoU 0.", root.find(ns + "text").text)

    def test_every_line_numbered_and_every_truth_box(self):
        result = "-1, 1,1,4,4, 1, 2, 3\n-2, 6,6,9,9, 1, 2, 3\n-3, 7,1,10,3, 1, 2, 3\n"
        truth = self.write("truth.txt", "1 1 4 4\n\n6 5 9 9\n")
        o = self.path("o.svg")
        # The long names, as the docs write them (test_svg_boxes_and_points keeps the short ones).
        rc, _, err = run_tool("quadseek_draw.py", "--clusters", self.c, "--result", "-", "--truth", truth, "--scale", 2,
                              "--output", o, stdin=result)
        self.assertEqual(rc, 0, err)
        root = ET.parse(o).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        rects = [(r.get("class"), r.get("x"), r.get("y")) for r in root.iter(ns + "rect") if r.get("class")]
        self.assertEqual(rects, [("truth", "0", "0"), ("truth", "10", "8"),
                                 ("found", "0", "0"), ("found", "10", "10"), ("found", "12", "0")])
        texts = {t.get("class"): [] for t in root.iter(ns + "text")}
        for t in root.iter(ns + "text"):
            texts[t.get("class")].append(t.text)
        self.assertEqual(texts["number"], ["1", "2", "3"])
        self.assertEqual(texts[None], ["3 boxes, 2 of 2 truth boxes matched"])

    def test_result_sources(self):
        rfile = self.write("r.txt", self.RESULT + "\n")
        for args, stdin in [(["-r", rfile], None), (["-r", "-"], self.RESULT + "\n"), (["--box", "2,3,6,7"], None)]:
            with self.subTest(args=args):
                o = self.path("o.svg")
                rc, _, err = run_tool("quadseek_draw.py", "-c", self.c, *args, "-o", o, stdin=stdin)
                self.assertEqual(rc, 0, err)
                found = [r for r in ET.parse(o).getroot().iter("{http://www.w3.org/2000/svg}rect")
                         if r.get("class") == "found"]
                self.assertEqual(len(found), 1)

    @NEED_CV
    def test_png_with_and_without_image(self):
        img = self.path("img.png")
        cv2.imwrite(img, np.zeros((20, 30, 3), np.uint8))
        cases = [(["--image", img], (20, 30)), ([], (20, 20))]   # points-only: 10x10 at scale 2
        for extra, shape in cases:
            with self.subTest(extra=extra):
                o = self.path("o.png")
                rc, _, err = run_tool("quadseek_draw.py", "-c", self.c, "-r", self.RESULT, "--scale",
                                      1 if extra else 2, *extra, "-o", o)
                self.assertEqual(rc, 0, err)
                pic = cv2.imread(o)
                self.assertEqual(pic.shape[:2], shape)
                s = 1 if extra else 2
                # The found box's left edge is red (BGR), on its top-left corner pixel.
                b, g, r = pic[2 * s, 1 * s].tolist()
                self.assertGreater(r, 150)
                self.assertLess(g, 100)

    def test_errors(self):
        cases = [
            (["-r", "not a result", "-o", "o.svg"], "not a quadseek result line"),
            (["--box", "1,1,50,50", "-o", "o.svg"], "outside"),
            (["--box", "3,3,2,2", "-o", "o.svg"], "empty"),
            (["-t", self.path("missing-truth.txt"), "-o", "o.svg"], "cannot read box file"),
            (["--box", "1,1,2,2", "-o", "o.jpg"], ".png or .svg"),
            (["--box", "1,1,2,2", "--image", self.path("none.png"), "-o", "o.png"], "cannot read image"),
            (["-f", self.path("none.txt"), "-o", "o.svg"], "cannot read feature list"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                args = [a if not a.startswith("o.") else self.path(a) for a in args]
                rc, _, err = run_tool("quadseek_draw.py", "-c", self.c, *args)
                self.assertCleanError(rc, err, why)
        rc, _, err = run_tool("quadseek_draw.py", "-c", self.path("nope.txt"), "-o", self.path("o.svg"))
        self.assertCleanError(rc, err, "cannot read cluster file")


# Stands in for quadseek: its answer depends on the cluster file's name ($6).
FAKE = """\
#!/bin/sh
case "$6" in
  *args*) echo "$@"; exit 2 ;;
  *multi*)
    echo "-1, 2,1,11,10, 1, 1, 1"; echo "-2, 1,1,10,10, 1, 1, 2"; echo "-3, 23,1,32,10, 1, 1, 3"
    echo "-4, 45,1,60,10, 1, 1, 4"; exit 1 ;;
  *nothing*) exit 1 ;;
  *overlap*) case "$*" in *"-n 2 -o 0.3"*) echo "-1, 1,1,10,10, 1, 1, 1"; echo "-2, 21,1,30,10, 1, 1, 1"; exit 1 ;; esac
    echo "no overlap limit"; exit 2 ;;
  *refuse*) echo "cluster file has no rows"; exit 2 ;;
  *crash*) kill -SEGV $$ ;;
  *garbage*) echo "something else"; exit 1 ;;
  *slow*) exec sleep 30 ;;
  *barrier*)
    touch "$6.started.$$"
    for i in $(seq 40); do
      [ "$(ls "$(dirname "$6")" | grep -c started)" -ge 2 ] && { echo "-1, 1,1,10,10, 1, 1, $2"; exit 1; }
      sleep 0.05
    done
    rm -f "$6.started.$$"; echo "ran alone"; exit 2 ;;
esac
echo "-1.5, 1,1,10,10, 0.5, 3.25, $2"
exit 1
"""


class BinaryPoolWakeUps(unittest.TestCase):
    def test_a_run_finishing_while_poll_collects_is_seen_by_the_next_poll(self):
        import collections
        import threading
        import quadseek_batch as qb
        pool = qb.BinaryPool(2, "/bin/false", {})
        r, w = os.pipe()   # the signal pipe: never written here
        second = ("B", [], "")

        class Finished(collections.deque):
            # The first time poll finds the list empty, the other run finishes right then.
            raced = False

            def __bool__(self):
                empty = not len(self)
                if empty and not Finished.raced:
                    Finished.raced = True
                    collections.deque.append(self, second)
                    os.write(pool.signal_w, b"x")
                    return False
                return not empty

        pool.finished = Finished()
        pool.running = 2
        pool.finished.append(("A", [], ""))
        os.write(pool.signal_w, b"x")
        self.assertEqual(pool.poll(r), [("A", [], "")])
        got = []
        t = threading.Thread(target=lambda: got.extend(pool.poll(r)), daemon=True)
        t.start()
        t.join(10)
        self.assertEqual(got, [second], "the second run's row was left with no wake-up")
        pool.close()


class Batch(TmpDir):
    def setUp(self):
        super().setUp()
        self.fake = self.write("fake.sh", FAKE, 0o755)
        self.write("data/t.txt", "6 1 15 10\n")

    def batch(self, manifest_text, *args):
        m = self.write("data/manifest.txt", manifest_text)
        o = self.path("out.csv")
        rc, out, err = run_tool("quadseek_batch.py", m, "--binary", self.fake, "-o", o, *args)
        rows = list(csv.DictReader(io.StringIO(read(o)))) if os.path.exists(o) else []
        return rc, rows, err

    def test_rows_statuses_and_iou(self):
        rc, rows, err = self.batch("""\
            # a comment, then a blank line

            good.txt f.txt h.txt t.txt
            refuse.txt f.txt h.txt
            crash.txt f.txt h.txt 1 1 10 10
            garbage.txt f.txt h.txt
            good2.txt f.txt h.txt 1 1 10 10
            good3.txt f.txt h.txt missing-truth.txt
            """, "-j", 3, "-a", "0,3", "--timeout", 20)
        self.assertEqual(rc, 1)
        self.assertIn("6 of 12 runs failed", err)
        want = [  # clusters, algorithm, status, outcome, iou, message fragment
            ("good.txt", "0", "1", "ok", "0.3333", ""), ("good.txt", "3", "1", "ok", "0.3333", ""),
            ("refuse.txt", "0", "2", "refused", "", "has no rows"), ("refuse.txt", "3", "2", "refused", "", ""),
            ("crash.txt", "0", "-11", "failed", "", "signal 11"), ("crash.txt", "3", "-11", "failed", "", ""),
            ("garbage.txt", "0", "1", "failed", "", "unexpected output"),
            ("garbage.txt", "3", "1", "failed", "", ""),
            ("good2.txt", "0", "1", "ok", "1.0000", ""), ("good2.txt", "3", "1", "ok", "1.0000", ""),
            ("good3.txt", "0", "1", "ok", "", "cannot read box file"), ("good3.txt", "3", "1", "ok", "", ""),
        ]
        self.assertEqual(len(rows), len(want))
        for row, (c, alg, status, outcome, iou, msg) in zip(rows, want):
            with self.subTest(clusters=c, alg=alg):
                self.assertEqual((row["clusters"], row["algorithm"], row["status"], row["outcome"], row["iou"]),
                                 (c, alg, status, outcome, iou))
                self.assertIn(msg, row["message"])
        good = rows[0]
        self.assertEqual([good[k] for k in qio.RESULT_FIELDS], ["-1.5", "1", "1", "10", "10", "0.5", "3.25", "0"])
        self.assertEqual(rows[1]["work"], "3")        # the fake echoes -a back
        self.assertEqual(good["alg_name"], "ESS")
        self.assertEqual((good["line"], good["truth"], good["kernel"]), ("3", "t.txt", "1"))
        self.assertEqual(rows[4]["truth"], "1 1 10 10")
        self.assertEqual(list(rows[0].keys()), qio_columns())

    def test_overlap_limit_is_passed_through(self):
        rc, rows, err = self.batch("overlap.txt f.txt h.txt\n", "-n", 2, "--overlap", "0.3", "-a", "4")
        self.assertEqual(rc, 0, err)
        self.assertEqual([(r["rank"], r["alg_name"], r["x1"]) for r in rows], [("1", "CESS", "1"), ("2", "CESS", "21")])

    def test_rank_rows_greedy_matching_and_summary(self):
        self.write("data/t3.txt", "1 1 10 10\n21 1 30 10\n41 1 50 10\n")
        self.write("data/empty.txt", "")
        manifest = "multi.txt f h t3.txt\nnothing.txt f h empty.txt\nmulti2.txt f h\n"
        rc, rows, err = self.batch(manifest, "-a", "0,3", "-n", 4, "-t", "-2.5e1")
        self.assertEqual(rc, 0, err)
        got = [(r["clusters"], r["alg_name"], r["rank"], r["score"], r["outcome"], r["iou"], r["match"])
               for r in rows]
        multi = [("1", "-1", "ok", "0.8182", "1"), ("2", "-2", "ok", "1.0000", ""),
                 ("3", "-3", "ok", "0.6667", "2"), ("4", "-4", "ok", "0.3000", "")]
        want = ([("multi.txt", alg) + m for alg in ("ESS", "I-ESS") for m in multi]
                + [("nothing.txt", alg, "", "", "none", "", "") for alg in ("ESS", "I-ESS")]
                + [("multi2.txt", alg) + m[:3] + ("", "") for alg in ("ESS", "I-ESS") for m in multi])
        self.assertEqual(got, want)
        self.assertEqual(len({r["wall_ms"] for r in rows[:4]}), 1)        # one run, one time
        self.assertEqual(err.splitlines(), [
            "quadseek_batch: ESS: 2 of 3 truth boxes matched (66.7%), 2 false boxes",
            "quadseek_batch: I-ESS: 2 of 3 truth boxes matched (66.7%), 2 false boxes"])
        # -n and -t go to quadseek as given, after the files.
        _, rows, _ = self.batch("args.txt f h\n", "-n", 7, "-t", "-2.5e1")
        self.assertTrue(rows[0]["message"].endswith("-n 7 -t -2.5e1"), rows[0]["message"])

    def test_without_n_one_row_and_no_line_is_a_failure(self):
        self.write("data/t3.txt", "1 1 10 10\n21 1 30 10\n")
        rc, rows, err = self.batch("multi.txt f h t3.txt\nnothing.txt f h\n")
        self.assertEqual(rc, 1)
        self.assertEqual([(r["rank"], r["outcome"], r["match"]) for r in rows], [("1", "ok", "1"), ("", "failed", "")])
        self.assertIn("unexpected output", rows[1]["message"])
        self.assertIn("ESS: 1 of 2 truth boxes matched (50.0%), 0 false boxes", err)
        # More lines than -n asked for is not a result either.
        rc, rows, _ = self.batch("multi.txt f h\n", "-n", 2)
        self.assertEqual((rc, rows[0]["outcome"]), (1, "failed"))

    def test_all_ok_exit_zero_and_shards(self):
        manifest = "".join(f"g{i}.txt f.txt h.txt\n" for i in range(5))
        for shard, names in [(None, ["g0", "g1", "g2", "g3", "g4"]), ("0/2", ["g0", "g2", "g4"]),
                             ("1/2", ["g1", "g3"]), ("4/5", ["g4"])]:
            with self.subTest(shard=shard):
                rc, rows, err = self.batch(manifest, *(["--shard", shard] if shard else []))
                self.assertEqual(rc, 0, err)
                self.assertEqual([r["clusters"][:-4] for r in rows], names)

    def test_timeout_is_a_failed_row(self):
        rc, rows, _ = self.batch("slow.txt f h\ngood.txt f h\n", "--timeout", "0.5")
        self.assertEqual(rc, 1)
        self.assertEqual([r["outcome"] for r in rows], ["timeout", "ok"])

    def test_runs_in_parallel(self):
        # Each fake run waits to see the other start: only parallel runs both succeed.
        for jobs, outcome in [("2", "ok"), ("1", "refused")]:
            with self.subTest(jobs=jobs):
                for f in os.listdir(self.path("data")):
                    if "started" in f:
                        os.remove(self.path("data", f))
                rc, rows, _ = self.batch("barrier1.txt f h\nbarrier2.txt f h\n", "-j", jobs)
                self.assertEqual([r["outcome"] for r in rows], [outcome, outcome])

    def test_progress_only_on_a_terminal(self):
        m = self.write("data/manifest.txt", "a.txt f h\nb.txt f h\n")
        base = [sys.executable, os.path.join(TOOLS, "quadseek_batch.py"), m, "--binary", self.fake,
                "-o", self.path("o.csv")]
        p = subprocess.run(base, capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        p = subprocess.run(base + ["--progress", "always"], capture_output=True, text=True)
        self.assertIn("2/2 done, 0 failed", p.stderr)
        # On a pseudo-terminal the default shows the progress line.
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(sys.executable, base)
        out = io.BytesIO()
        while True:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            out.write(chunk)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertIn(b"\r", out.getvalue())
        self.assertIn(b"2/2 done", out.getvalue())

    def test_csv_on_stdout(self):
        m = self.write("data/manifest.txt", "a.txt f h\n")
        rc, out, _ = run_tool("quadseek_batch.py", m, "--binary", self.fake)
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines()[0], ",".join(qio_columns()))
        self.assertEqual(len(out.splitlines()), 2)

    def test_errors(self):
        good = self.write("data/m.txt", "a.txt f h\n")
        cases = [
            ([self.path("none.txt"), "--binary", self.fake], "cannot read manifest"),
            ([self.write("data/e.txt", "# only a comment\n"), "--binary", self.fake], "lists no images"),
            ([self.write("data/b.txt", "a.txt f\n"), "--binary", self.fake], "b.txt:1", "expected"),
            ([self.write("data/b5.txt", "a f h 1 2\n"), "--binary", self.fake], "expected"),
            ([good, "--binary", self.path("no-binary")], "not an executable"),
            ([good, "--binary", self.fake, "-j", "0"], "positive"),
            ([good, "--binary", self.fake, "-a", "5"], "0..4"),
            ([good, "--binary", self.fake, "--overlap", "0.3"], "--overlap needs -n"),
            ([good, "--binary", self.fake, "-n", "2", "--overlap", "1"], "up to 1"),
            ([good, "--binary", self.fake, "--shard", "2/2"], "I/N"),
            ([good, "--binary", self.fake, "-n", "0"], "1 to 100000"),
            ([good, "--binary", self.fake, "-t", "nan"], "finite decimal"),
            ([self.write("data/bt.txt", "a f h t.txt\n"), "--binary", self.fake, "-t", "0x1"], "finite"),
            ([good, "--binary", self.fake, "-o", self.path("no", "such", "dir.csv")], "cannot write"),
        ]
        for args, *why in cases:
            with self.subTest(args=args):
                rc, _, err = run_tool("quadseek_batch.py", *args)
                self.assertEqual(rc, 2)
                self.assertCleanError(rc, err, *why)

    def test_names_come_from_the_module_or_the_program(self):
        # The source tree's tool (with the module when it is built), and the tool as installed without
        # the module, beside a quadseek whose usage text is all it has to name the algorithms.
        alone = self.path("alone")
        os.makedirs(os.path.join(alone, "bin"))
        for name in ("quadseek_io.py", "quadseek_batch.py"):
            shutil.copy(os.path.join(TOOLS, name), alone)
        shutil.copy(os.path.join(ROOT, "python", "quadseek", "batch.py"),
                    os.path.join(alone, "quadseek_batch_rows.py"))
        program = os.path.join(alone, "bin", "quadseek")
        os.symlink(os.path.abspath(BINARY), program)
        m = self.write("data/m.txt", "a.txt f h\n")
        for tool, env in [(os.path.join(TOOLS, "quadseek_batch.py"), {}),
                          (os.path.join(alone, "quadseek_batch.py"), {"QUADSEEK_BINARY": program})]:
            def run(*args):
                p = subprocess.run([sys.executable, tool, *args], capture_output=True, text=True,
                                   env=dict(os.environ, **env))
                return p.returncode, p.stdout, p.stderr
            with self.subTest(tool=tool):
                rc, out, _ = run("--help")
                self.assertEqual(rc, 0)
                self.assertIn("comma-separated algorithms, numbers or names: 0=ess 1=arcs 2=exhaustive 3=iess (I-ESS) "
                              "4=cess, any case (default 0)", " ".join(out.split()))
                self.assertIn("-k KERNEL, --kernel KERNEL 1=chi2, 2=weighted-chi2 (default 1)", " ".join(out.split()))
                rc, _, err = run(m, "-a", "a-ess")
                self.assertEqual(err.splitlines()[-1], "quadseek_batch: error: argument -a/--algorithms: 'a-ess' "
                                 "is not a comma-separated list of 0..4 or of the names ess, arcs, exhaustive, "
                                 "iess (I-ESS), cess")
                rc, _, err = run(m, "-k", "3")
                self.assertEqual(err.splitlines()[-1], "quadseek_batch: error: argument -k/--kernel: '3' is not "
                                 "1 or 2, chi2 or weighted-chi2")
                o = self.path("names.csv")
                rc, _, err = run(m, "--binary", self.fake, "-a", "I-ESS,cess,Exhaustive", "-k", "Weighted-Chi^2",
                                 "-o", o)
                self.assertEqual(rc, 0, err)
                rows = list(csv.DictReader(io.StringIO(read(o))))
                self.assertEqual([(r["algorithm"], r["alg_name"], r["kernel"]) for r in rows],
                                 [("3", "I-ESS", "2"), ("4", "CESS", "2"), ("2", "Exhaustive", "2")])
        # Neither the module nor a program: one message, no traceback.
        os.remove(program)
        p = subprocess.run([sys.executable, os.path.join(alone, "quadseek_batch.py"), m], capture_output=True,
                           text=True, env=dict(os.environ, QUADSEEK_BINARY=program))
        self.assertCleanError(p.returncode, p.stderr, "for the names of its algorithms", "or pass --binary")


class Choices(unittest.TestCase):
    def test_the_usage_text_and_the_module_give_one_table(self):
        table = qio.program_choices(BINARY)
        self.assertEqual([(c.number, c.name, c.title, c.spellings) for c in table["a"]],
                         [(0, "ess", "ESS", ("ess",)), (1, "arcs", "ARCS", ("arcs",)),
                          (2, "exhaustive", "Exhaustive", ("exhaustive",)), (3, "iess", "I-ESS", ("iess", "i-ess")),
                          (4, "cess", "CESS", ("cess",))])
        self.assertEqual([(c.number, c.name, c.label, c.spellings) for c in table["k"]],
                         [(1, "chi2", "Chi^2", ("chi2", "chi^2")),
                          (2, "weighted-chi2", "Weighted-Chi^2", ("weighted-chi2", "weighted-chi^2"))])
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(BINARY)), "python"))
        try:
            from quadseek import _quadseek
        except ImportError:
            self.skipTest("the Python module is not built")
        finally:
            sys.path.pop(0)
        module = qio.module_choices(_quadseek)
        self.assertEqual(module["a"], table["a"])
        self.assertEqual([(c.number, c.name, c.spellings) for c in module["k"]],
                         [(c.number, c.name, c.spellings) for c in table["k"]])

    def test_a_usage_text_that_lists_them_otherwise_is_refused(self):
        text = subprocess.run([BINARY, "--help"], capture_output=True, text=True).stdout
        for broken in [text.replace("-a : Algorithm", "-a : Search"), text.replace("; -k chi2", "; -k"),
                       text.replace(", cess;", ";"), ""]:
            with self.assertRaises(qio.ToolError):
                qio.choices_in_usage(broken)
        with self.assertRaises(qio.ToolError):
            qio.program_choices(os.path.join(ROOT, "no-such-quadseek"))


def qio_columns():
    import quadseek_batch
    return list(quadseek_batch.COLUMNS)


@unittest.skipUnless(HAVE_SKIMAGE and HAVE_CV, "python3-skimage / python3-opencv not installed: run tools/setup.sh")
class ShippedExamples(TmpDir):
    def test_regenerated_examples_match_the_shipped_ones(self):
        out = self.path("real")
        p = subprocess.run(["sh", os.path.join(TOOLS, "make_examples.sh"), out], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        shipped = os.path.join(ROOT, "examples", "real")
        # SIFT and k-means may round differently on another CPU: the geometry must match exactly,
        # the features only in size.
        for name in read(os.path.join(shipped, "manifest.txt")).split():
            with self.subTest(file=name):
                made, kept = read(os.path.join(out, name)), read(os.path.join(shipped, name))
                if name.endswith("truth.txt"):
                    self.assertEqual(made, kept)
                else:
                    self.assertAlmostEqual(len(made.splitlines()), len(kept.splitlines()),
                                           delta=0.2 * len(kept.splitlines()) + 2)



class ShippedExamplesSearch(TmpDir):
    def test_batch_over_the_examples_with_the_real_binary(self):
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no quadseek binary at {BINARY}: build it to run the examples")
        o = self.path("r.csv")
        rc, _, err = run_tool("quadseek_batch.py", os.path.join(ROOT, "examples", "real", "manifest.txt"),
                              "--binary", BINARY, "-a", "0,3", "-o", o)
        self.assertEqual(rc, 0, err)
        rows = list(csv.DictReader(io.StringIO(read(o))))
        self.assertEqual(len(rows), 12)
        for r in rows:
            with self.subTest(example=r["clusters"], alg=r["alg_name"]):
                if r["clusters"].startswith("coins-absent"):
                    self.assertEqual((r["iou"], r["match"]), ("", ""))   # a false box: nothing is there
                else:
                    self.assertEqual(r["rank"], "1")
                    self.assertGreater(float(r["iou"]), 0.5)
                    self.assertNotEqual(r["match"], "")
        self.assertIn("ESS: 5 of 28 truth boxes matched (17.9%), 1 false box", err)

    def test_coins_all_found_and_absent_says_none(self):
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no quadseek binary at {BINARY}: build it to run the examples")
        real = os.path.join(ROOT, "examples", "real")
        m = self.write("m.txt", f"{real}/coins/clusters.txt {real}/coins/features.txt {real}/coins/hist.txt "
                                f"{real}/coins/truth.txt\n{real}/coins-absent/clusters.txt "
                                f"{real}/coins/features.txt {real}/coins/hist.txt {real}/coins-absent/truth.txt\n")
        o = self.path("r.csv")
        rc, _, err = run_tool("quadseek_batch.py", m, "--binary", BINARY, "-a", "0,3", "-n", 30, "-t", -10, "-o", o)
        self.assertEqual(rc, 0, err)
        rows = list(csv.DictReader(io.StringIO(read(o))))
        for alg in ("ESS", "I-ESS"):
            with self.subTest(alg=alg):
                mine = [r for r in rows if r["alg_name"] == alg]
                self.assertEqual([r["outcome"] for r in mine], ["ok"] * 24 + ["none"])
                self.assertEqual(sorted(int(r["match"]) for r in mine[:24]), list(range(1, 25)))
                self.assertIn(f"{alg}: 24 of 24 truth boxes matched (100.0%), 0 false boxes", err)


@unittest.skipUnless(shutil.which("parallel"), "GNU parallel not installed: run tools/setup.sh")
class BatchOverParallel(TmpDir):
    def test_parallel_shards_join_into_a_single_runs_csv(self):
        """The GNU parallel example of docs/tools.md, on this machine (-S :), against one batch run."""
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no quadseek binary at {BINARY}: build it to run the examples")
        doc = read(os.path.join(ROOT, "docs", "tools.md"))
        block = doc[doc.index("# GNU parallel"):]
        script = block[block.index("\n") + 1:block.index("```")].replace("/tmp", self.dir)
        env = dict(os.environ, QUADSEEK_BINARY=os.path.abspath(BINARY))
        p = subprocess.run(["sh", "-ec", script], cwd=ROOT, env=env, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        manifest = os.path.join(ROOT, "examples", "real", "manifest.txt")
        rc, _, err = run_tool("quadseek_batch.py", manifest, "--binary", BINARY, "-o", self.path("one.csv"))
        self.assertEqual(rc, 0, err)

        def rows(name):
            timed = ("ms", "mib", "wall_ms")
            table = [{k: v for k, v in r.items() if k not in timed} for r in csv.DictReader(io.StringIO(read(self.path(name))))]
            return sorted(table, key=lambda r: (int(r["line"]), int(r["algorithm"])))
        images = sum(1 for line in read(manifest).splitlines() if line.strip() and not line.startswith("#"))
        self.assertEqual(len(rows("results.csv")), images)
        self.assertEqual(rows("results.csv"), rows("one.csv"))

    def test_shell_one_liners_take_status_1_for_success(self):
        """The parallel and xargs lines of docs/tools.md: every run succeeds, one result per image."""
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no quadseek binary at {BINARY}: build it to run the examples")
        doc = read(os.path.join(ROOT, "docs", "tools.md"))
        block = doc[doc.index("## Runs from the shell"):]
        block = block[block.index("```sh\n") + 6:]
        script = block[:block.index("```")].replace("$(mktemp -d)", self.dir).replace("$PWD/build/quadseek",
                                                                                     os.path.abspath(BINARY))
        p = subprocess.run(["sh", "-ec", script], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count("every run succeeded"), 2, p.stdout)
        manifest = read(os.path.join(ROOT, "examples", "real", "manifest.txt"))
        images = [line.split("/")[0] for line in manifest.splitlines() if line.strip() and not line.startswith("#")]
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(f"{i}.txt" for i in images))
        self.assertEqual(read(self.path("coffee-cup.txt")).split(", ")[1], "132,24,276,184")


if __name__ == "__main__":
    unittest.main()
