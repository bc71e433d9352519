#!/usr/bin/python3
"""Plots scaling_bench.py's results: time and peak memory against the image's side, per algorithm,
before (the base build, dashed) and after (the new build, solid), on log-log axes.

usage: plot_scaling.py [scaling.json] [out.png]      (Debian's python3-matplotlib)
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLORS = ["tab:red", "tab:blue", "tab:gray", "tab:green", "tab:purple"]  # the algorithms in their rows' order


def main():
    if "-h" in sys.argv[1:] or "--help" in sys.argv[1:]:
        print(__doc__.strip())
        sys.exit(0)
    source = sys.argv[1] if len(sys.argv) > 1 else "scaling.json"
    target = sys.argv[2] if len(sys.argv) > 2 else "scaling.png"
    with open(source) as f:
        data = json.load(f)
    fig, axes = plt.subplots(1, 2, figsize=(12, 5))
    for key, axis, label in (("ms", axes[0], "search time, field 6 (ms)"), ("mib", axes[1], "peak memory (MiB)")):
        for algorithm, color in zip(dict.fromkeys(r["algorithm"] for r in data["rows"]), COLORS):
            rows = [r for r in data["rows"] if r["algorithm"] == algorithm]
            for build, style, marker in (("base", "--", "o"), ("new", "-", "s")):
                points = [(r["side"], r[build][key]) for r in rows if key in r[build]]
                if points:
                    axis.plot([p[0] for p in points], [p[1] for p in points], style, marker=marker, color=color,
                              label="%s, %s" % (algorithm, "before" if build == "base" else "after"))
                for side in [r["side"] for r in rows if r[build].get("failed") == "refused"]:
                    axis.plot([side], [0.97], "x", color=color, transform=axis.get_xaxis_transform(), markersize=9)
                    axis.annotate("%s %s refused" % (algorithm, "before" if build == "base" else "after"), (side, 0.97),
                                  xycoords=("data", "axes fraction"), xytext=(-110, -4), textcoords="offset points",
                                  fontsize=8, color=color)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel("image side (1 point per 100 pixels, 200 bins)")
        axis.set_ylabel(label)
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_title("Time against side")
    axes[1].set_title("Memory against side")
    axes[1].legend(fontsize=8, ncol=2)
    fig.suptitle("Quadseek before (dashed) and after (solid) the sampled ESS layouts; medians of %d paired runs"
                 % data.get("runs", 1))
    fig.tight_layout()
    fig.savefig(target, dpi=110)


if __name__ == "__main__":
    main()
