#!/bin/sh
# Regenerates examples/real/ from photographs in Debian's scikit-image data (CC0, public domain or
# no known copyright restrictions). Each example trains on the photograph and searches a second
# view of it: shifted, slightly scaled and rotated, relit and noisy, so the object sits elsewhere
# among other clutter. `coins` trains on four of the 24 coins and has all 24 as its truth (for
# -n); `coins-absent` searches the coins class in the coffee-cup view, which has none (for -t).
# Usage: tools/make_examples.sh [OUTDIR [IMAGEDIR]]   (IMAGEDIR keeps the photographs for drawing)
# QS_WORDS (codebook size, default 64) and QS_DENSE (dense SIFT step, 0 = keypoints; default 6) vary the
# shared codebook; the coins keep their own, 48 words at step 6.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE/../examples/real}
PY=/usr/bin/python3
if [ -n "${2:-}" ]; then
    IMG=$2
    mkdir -p "$IMG"
else
    IMG=$(mktemp -d)
    trap 'rm -rf "$IMG"' EXIT
fi
DATA=$("$PY" -c 'import os, skimage.data; print(os.path.dirname(skimage.data.__file__))') || {
    echo "make_examples: scikit-image is missing: run tools/setup.sh" >&2
    exit 1
}

mkdir -p "$OUT"
rm -f "$OUT/codebook.npz"

"$PY" - "$DATA" "$IMG" <<'EOF' > "$IMG/views.txt"
import sys, cv2, numpy as np
data, out = sys.argv[1], sys.argv[2]
specs = [
    ("astronaut-face", "astronaut.png", (108, 18, 180, 100), 0.95, 4.0, 40, 60, 0.85, 6.0, 1),
    ("coffee-cup", "coffee.png", (88, 8, 222, 162), 1.05, -3.0, 50, 25, 1.15, 5.0, 2),
    ("rocket", "rocket.jpg", (150, 62, 174, 206), 1.0, 2.0, -90, -5, 1.2, 4.0, 3),
    ("chelsea-eye", "chelsea.png", (92, 50, 152, 108), 0.9, -5.0, 110, 60, 0.9, 5.0, 4),
]
for name, photo, box, scale, angle, dx, dy, gain, noise, seed in specs:
    im = cv2.imread(f"{data}/{photo}")
    h, w = im.shape[:2]
    s = 320 / max(h, w)
    im = cv2.resize(im, (round(w * s), round(h * s)), interpolation=cv2.INTER_AREA)
    h, w = im.shape[:2]
    cv2.imwrite(f"{out}/{name}-train.png", im)
    # Second view: similarity transform about the centre, then a shift; borders replicate.
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, scale)
    m[:, 2] += (dx, dy)
    view = cv2.warpAffine(im, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    rng = np.random.default_rng(seed)
    view = np.clip(view.astype(np.float32) * gain + rng.normal(0, noise, view.shape), 0, 255).astype(np.uint8)
    cv2.imwrite(f"{out}/{name}-search.png", view)
    # Truth: bounding box of the moved corners (0-based pixel centres), clipped to the view.
    x1, y1, x2, y2 = box
    c = np.array([[x1 - 1, y1 - 1, 1], [x2 - 1, y1 - 1, 1], [x1 - 1, y2 - 1, 1], [x2 - 1, y2 - 1, 1]], float)
    p = c @ m.T
    tx1, ty1 = (max(1, int(np.floor(v.min())) + 1) for v in (p[:, 0], p[:, 1]))
    tx2, ty2 = min(w, int(np.ceil(p[:, 0].max())) + 1), min(h, int(np.ceil(p[:, 1].max())) + 1)
    print(name, f"{x1},{y1},{x2},{y2}", f"{tx1},{ty1},{tx2},{ty2}")
EOF

# The coins photograph: 24 coins, each annotated by hand (1-based, inclusive, in the 320 px image).
"$PY" - "$DATA" "$IMG" <<'EOF' > "$IMG/coins-truth.txt"
import sys, cv2, numpy as np
data, out = sys.argv[1], sys.argv[2]
coins = [(19, 30, 56, 62), (68, 33, 101, 62), (111, 25, 149, 62), (161, 26, 200, 61), (214, 29, 248, 60),
         (255, 14, 304, 60), (21, 87, 56, 121), (71, 90, 102, 121), (112, 92, 145, 121), (155, 88, 189, 121),
         (205, 80, 247, 120), (265, 88, 298, 121), (22, 149, 53, 181), (67, 146, 104, 181), (113, 149, 146, 181),
         (158, 142, 198, 181), (210, 144, 248, 181), (263, 130, 317, 181), (16, 194, 63, 240),
         (77, 204, 114, 239), (120, 197, 168, 240), (183, 200, 226, 240), (229, 200, 273, 240), (280, 206, 318, 241)]
im = cv2.imread(f"{data}/coins.png")
h, w = im.shape[:2]
s = 320 / max(h, w)
im = cv2.resize(im, (round(w * s), round(h * s)), interpolation=cv2.INTER_AREA)
h, w = im.shape[:2]
cv2.imwrite(f"{out}/coins-train.png", im)
m = cv2.getRotationMatrix2D((w / 2, h / 2), 3.0, 0.92)
m[:, 2] += (-6, 4)
view = cv2.warpAffine(im, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
rng = np.random.default_rng(5)
view = np.clip(view.astype(np.float32) * 1.1 + rng.normal(0, 5.0, view.shape), 0, 255).astype(np.uint8)
cv2.imwrite(f"{out}/coins-search.png", view)
for x1, y1, x2, y2 in coins:
    c = np.array([[x1 - 1, y1 - 1, 1], [x2 - 1, y1 - 1, 1], [x1 - 1, y2 - 1, 1], [x2 - 1, y2 - 1, 1]], float)
    p = c @ m.T
    tx1, ty1 = (max(1, int(np.floor(v.min())) + 1) for v in (p[:, 0], p[:, 1]))
    tx2, ty2 = min(w, int(np.ceil(p[:, 0].max())) + 1), min(h, int(np.ceil(p[:, 1].max())) + 1)
    print(tx1, ty1, tx2, ty2)
EOF

# One codebook for the whole set, built from the training photographs and reused for each example.
CB="$OUT/codebook.npz"
"$PY" "$HERE/quadseek_prepare.py" codebook --num-words "${QS_WORDS:-64}" --dense "${QS_DENSE:-6}" --max-side 320 --output "$CB" "$IMG"/*-train.png
while read -r name box truth; do
    "$PY" "$HERE/quadseek_prepare.py" example --codebook "$CB" \
        --train "$IMG/$name-train.png" "$box" --search "$IMG/$name-search.png" --truth "$truth" \
        --words nonzero --output "$OUT/$name"
done < "$IMG/views.txt"

# Coins get a codebook of their own, 48 words from the coins and the four training photographs:
# few enough that coins unlike the four trained ones share their words, and with the other
# photographs' textures in words of their own, so they do not pass for coins.
CC="$OUT/coins-codebook.npz"
rm -f "$CC"
"$PY" "$HERE/quadseek_prepare.py" codebook --num-words 48 --dense 6 --max-side 320 --output "$CC" \
    "$IMG/coins-train.png" "$IMG/astronaut-face-train.png" "$IMG/coffee-cup-train.png" \
    "$IMG/rocket-train.png" "$IMG/chelsea-eye-train.png"
"$PY" "$HERE/quadseek_prepare.py" example --codebook "$CC" --words all --output "$OUT/coins" \
    --train "$IMG/coins-train.png" 19,30,56,62 --train "$IMG/coins-train.png" 112,92,145,121 \
    --train "$IMG/coins-train.png" 67,146,104,181 --train "$IMG/coins-train.png" 210,144,248,181 \
    --search "$IMG/coins-search.png" --truth "$IMG/coins-truth.txt"
# The same class in a photograph without coins: an empty truth file says none is there.
mkdir -p "$OUT/coins-absent"
"$PY" "$HERE/quadseek_prepare.py" clusters --codebook "$CC" "$IMG/coffee-cup-search.png" \
    -o "$OUT/coins-absent/clusters.txt"
cp "$OUT/coins/features.txt" "$OUT/coins/hist.txt" "$OUT/coins-absent/"
: > "$OUT/coins-absent/truth.txt"

# The manifests list paths relative to themselves, so the batch tool runs them from anywhere.
: > "$OUT/manifest.txt"
while read -r name box truth; do
    echo "$name/clusters.txt $name/features.txt $name/hist.txt $name/truth.txt" >> "$OUT/manifest.txt"
done < "$IMG/views.txt"
for name in coins coins-absent; do
    echo "$name/clusters.txt $name/features.txt $name/hist.txt $name/truth.txt" >> "$OUT/manifest.txt"
done
# The annotated coins alone, to choose a threshold for the coins class from (docs/tools.md).
echo "coins/clusters.txt coins/features.txt coins/hist.txt coins/truth.txt" > "$OUT/coins-manifest.txt"
echo "make_examples: wrote $(wc -l < "$OUT/manifest.txt") examples to $OUT"
