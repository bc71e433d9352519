"""From photographs to points: the preparation tool's functions (quadseek-prepare).

    centers, opts = load_codebook("codebook.npz")
    points, shape = image_points("photo.png", centers, opts)   # [(x, y, word), ...], 1-based
"""

from quadseek_prepare import (EXTRACT_DEFAULTS, ToolError, box_counts, build_codebook, class_histogram,  # noqa: F401
                              describe, image_points, load_codebook, load_image, quantise, resize_to,
                              save_codebook, to_points)
