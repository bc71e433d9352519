#!/usr/bin/python3
"""Draw a Quadseek result: the image (or, without one, the points coloured by
bin) with the found boxes and, when given, the ground-truth boxes. The output's
extension picks the format: .png or .svg.

The found boxes come from --result (the binary's output, one line per box as
-n prints them, or a file holding it, or '-' for standard input; with several
lines each box is numbered in the order found) or --box. The truth is one box
or a file of boxes, one 'x1 y1 x2 y2' a line. Boxes are 'x1,y1,x2,y2', 1-based
and inclusive, in the cluster file's coordinates; --image is downscaled with
the same --max-side as quadseek_prepare.py so the two line up.
"""

import argparse
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_io import (Parser, ToolError, boxes_or_file, fail, iou, match_boxes, parse_box,  # noqa: E402
                         parse_result, read_clusters, read_features, read_lines)

PROG = "quadseek_draw"
FOUND = (230, 40, 40)    # RGB
TRUTH = (40, 200, 60)
OTHER = (150, 150, 150)  # points whose cluster is not a bin


def palette(n):
    """n well-separated RGB colours (golden-angle hues)."""
    import colorsys
    out = []
    for i in range(n):
        r, g, b = colorsys.hsv_to_rgb((i * 0.618033988749895) % 1.0, 0.75, 0.95)
        out.append((round(r * 255), round(g * 255), round(b * 255)))
    return out


def need_cv(why):
    try:
        import cv2
        import numpy
    except ImportError as e:
        raise ToolError(f"{why} needs {e.name}: run tools/setup.sh and use /usr/bin/python3")
    return cv2, numpy


def load_image(path, max_side):
    if not os.path.isfile(path):
        raise ToolError(f"cannot read image '{path}': no such file")
    cv2, _ = need_cv("--image")
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        raise ToolError(f"cannot read image '{path}': not an image OpenCV can decode")
    h, w = img.shape[:2]
    if max_side and max(h, w) > max_side:
        s = max_side / max(h, w)
        img = cv2.resize(img, (max(1, round(w * s)), max(1, round(h * s))), interpolation=cv2.INTER_AREA)
    return img


def found_boxes(a):
    """[(box, score)] in the order found: one per result line (none when -t printed none)."""
    if a.box:
        return [(parse_box(a.box), None)]
    if not a.result:
        return []
    if a.result == "-":
        text = sys.stdin.read()
    elif os.path.isfile(a.result):
        text = "\n".join(read_lines(a.result, "result file"))
    else:
        text = a.result
    out = []
    for line in (x for x in text.strip().splitlines() if x.strip()):
        res = parse_result(line)
        if res is None:
            raise ToolError(f"not a quadseek result line: '{line.strip()[:80]}'")
        out.append(((res["x1"], res["y1"], res["x2"], res["y2"]), res["score"]))
    return out


class Scene:
    def __init__(self, width, height, points, colour_of, found, truth, caption):
        self.w, self.h = width, height
        self.points, self.colour_of = points, colour_of
        self.found, self.truth, self.caption = found, truth, caption  # lists of boxes

    def boxes(self):
        """(box, colour, class, number or None): truth under found; found numbered when several."""
        yield from ((b, TRUTH, "truth", None) for b in self.truth)
        many = len(self.found) > 1
        yield from ((b, FOUND, "found", k if many else None) for k, b in enumerate(self.found, 1))

    def radius(self, scale):
        # About a third of the mean spacing, so dense grids stay readable.
        spacing = (self.w * self.h / max(1, len(self.points))) ** 0.5 * scale
        return max(1.0, 0.35 * spacing)


def draw_png(scene, image, scale, path):
    cv2, np = need_cv("PNG output")
    if image is not None:
        canvas = image.copy()
    else:
        canvas = np.full((scene.h, scene.w, 3), 255, np.uint8)
    if scale != 1:
        canvas = cv2.resize(canvas, (scene.w * scale, scene.h * scale), interpolation=cv2.INTER_NEAREST)
    bgr = lambda c: (c[2], c[1], c[0])
    if image is None:
        r = scene.radius(scale)
        for x, y, c in scene.points:
            cx, cy = (x - 1) * scale + scale // 2, (y - 1) * scale + scale // 2
            col = scene.colour_of(c)
            cv2.circle(canvas, (cx, cy), max(1, round(r if col != OTHER else r / 2)), bgr(col), -1)
    t = max(1, scale)
    labels = []
    for (x1, y1, x2, y2), col, _, number in scene.boxes():
        cv2.rectangle(canvas, ((x1 - 1) * scale, (y1 - 1) * scale), (x2 * scale - 1, y2 * scale - 1),
                      bgr(col), t + 1)
        if number is not None:
            labels.append((str(number), ((x1 - 1) * scale + t + 2, (y1 - 1) * scale + t + 11)))
    # Numbers on top of every box, white on a dark outline, inside each box's top-left corner.
    for text, at in labels:
        cv2.putText(canvas, text, at, cv2.FONT_HERSHEY_SIMPLEX, 0.35, (0, 0, 0), 3, cv2.LINE_AA)
        cv2.putText(canvas, text, at, cv2.FONT_HERSHEY_SIMPLEX, 0.35, (255, 255, 255), 1, cv2.LINE_AA)
    if scene.caption:
        cv2.putText(canvas, scene.caption, (4, 14), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 3, cv2.LINE_AA)
        cv2.putText(canvas, scene.caption, (4, 14), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (255, 255, 255), 1, cv2.LINE_AA)
    if not cv2.imwrite(path, canvas, [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        raise ToolError(f"cannot write '{path}'")


def picture(path, image, found, truth=None, caption=None):
    """A PNG of an image (a numpy array, grey or BGR) with the found boxes in red and the truth in green.
    found and truth are one box (x1, y1, x2, y2) or a list of boxes."""
    cv2, _ = need_cv("a picture")
    if image.ndim == 2:
        image = cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)
    h, w = image.shape[:2]
    as_list = lambda b: ([] if b is None else [tuple(b)] if len(b) == 4 and not hasattr(b[0], "__len__")
                         else [tuple(x) for x in b])
    found, truth = as_list(found), as_list(truth)
    if caption is None and len(found) == 1 and len(truth) == 1:
        caption = f"IoU {iou(found[0], truth[0]):.2f}"
    draw_png(Scene(w, h, [], lambda c: OTHER, found, truth, caption or ""), image, 1, path)


def draw_svg(scene, image, scale, path):
    w, h = scene.w * scale, scene.h * scale
    hexc = lambda c: "#%02x%02x%02x" % c
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">']
    if image is not None:
        cv2, _ = need_cv("--image")
        ok, png = cv2.imencode(".png", image)
        data = base64.b64encode(png.tobytes()).decode("ascii")
        out.append(f'<image width="{w}" height="{h}" style="image-rendering:pixelated" '
                   f'href="data:image/png;base64,{data}"/>')
    else:
        out.append(f'<rect width="{w}" height="{h}" fill="#ffffff"/>')
        r = scene.radius(scale)
        for x, y, c in scene.points:
            col = scene.colour_of(c)
            out.append(f'<circle cx="{(x - 0.5) * scale:g}" cy="{(y - 0.5) * scale:g}" '
                       f'r="{r if col != OTHER else r / 2:.3g}" fill="{hexc(col)}"/>')
    labels = []
    for (x1, y1, x2, y2), col, name, number in scene.boxes():
        out.append(f'<rect class="{name}" x="{(x1 - 1) * scale}" y="{(y1 - 1) * scale}" '
                   f'width="{(x2 - x1 + 1) * scale}" height="{(y2 - y1 + 1) * scale}" fill="none" '
                   f'stroke="{hexc(col)}" stroke-width="{max(2, scale)}"/>')
        if number is not None:
            labels.append(f'<text class="number" x="{(x1 - 1) * scale + max(2, scale) + 1}" '
                          f'y="{(y1 - 1) * scale + max(2, scale) + 10}" font-family="sans-serif" font-size="10" '
                          f'fill="#ffffff" stroke="#000000" stroke-width="0.5">{number}</text>')
    out.extend(labels)
    if scene.caption:
        out.append(f'<text x="4" y="14" font-family="sans-serif" font-size="12" fill="#ffffff" stroke="#000000" '
                   f'stroke-width="0.6">{scene.caption}</text>')
    out.append("</svg>")
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")
    except OSError as e:
        raise ToolError(f"cannot write '{path}': {e.strerror}")


def caption(found, truth, result):
    bits = []
    if len(found) == 1 and len(truth) <= 1:
        # One box: its IoU with the one truth box, and its score.
        (box, score), = found
        if truth:
            bits.append(f"IoU {iou(box, truth[0]):.2f}")
        if score is not None:
            bits.append(f"score {score:g}")
    elif found or result:
        bits.append(f"{len(found) or 'no'} box{'' if len(found) == 1 else 'es'}")
        if truth:
            matched = sum(m is not None for m, _ in match_boxes([f[0] for f in found], truth))
            bits.append(f"{matched} of {len(truth)} truth boxes matched")
    return ", ".join(bits)


def make_parser():
    ap = Parser(tool=PROG, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-c", "--clusters", required=True, help="the cluster file that was searched")
    ap.add_argument("-f", "--features", help="feature list: colours points by bin, others grey")
    ap.add_argument("--image", help="the photograph to draw under the boxes instead of the points")
    ap.add_argument("--max-side", type=int, default=320, help="downscale --image like quadseek_prepare (0 = keep)")
    g = ap.add_mutually_exclusive_group()
    g.add_argument("-r", "--result", help="quadseek's output line, a file holding it, or - for stdin")
    g.add_argument("--box", help="the found box x1,y1,x2,y2")
    ap.add_argument("--truth", "-t", help="ground-truth box x1,y1,x2,y2, or a file of boxes 'x1 y1 x2 y2', one a line")
    ap.add_argument("--scale", type=int, default=0, help="pixels per image pixel (default: 1 with --image, "
                    "else about 640 pixels across, at least 2)")
    ap.add_argument("-o", "--output", required=True, help="picture to write: .png or .svg")
    return ap


def main(argv=None):
    a = make_parser().parse_args(argv)
    try:
        ext = os.path.splitext(a.output)[1].lower()
        if ext not in (".png", ".svg"):
            raise ToolError(f"output '{a.output}' must end in .png or .svg")
        if a.scale < 0 or a.max_side < 0:
            raise ToolError("--scale and --max-side must not be negative")
        points = read_clusters(a.clusters)
        found = found_boxes(a)
        truth = boxes_or_file(a.truth) if a.truth else []
        image = load_image(a.image, a.max_side) if a.image else None
        if image is not None:
            h, w = image.shape[:2]
        else:
            w, h = max(p[0] for p in points), max(p[1] for p in points)
        for b in [f[0] for f in found] + truth:
            if b[2] > w or b[3] > h:
                raise ToolError(f"box {','.join(map(str, b))} lies outside the {w}x{h} picture")
        if a.features:
            feats = read_features(a.features)
            cols = dict(zip(feats, palette(len(feats))))
        else:
            ids = sorted({p[2] for p in points})
            cols = dict(zip(ids, palette(len(ids))))
        scale = a.scale or (1 if image is not None else max(2, round(640 / max(w, h))))
        boxes = [f[0] for f in found]
        scene = Scene(w, h, points, lambda c: cols.get(c, OTHER), boxes, truth, caption(found, truth, a.result))
        (draw_png if ext == ".png" else draw_svg)(scene, image, scale, a.output)
    except ToolError as e:
        fail(PROG, e)
    print(f"{a.output}: {w}x{h} at scale {scale}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
