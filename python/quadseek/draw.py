"""Pictures of results: the draw tool's functions (quadseek-draw).

    picture("found.png", image, found=result.box, truth=(131, 24, 281, 193))
"""

from quadseek_draw import Scene, draw_png, draw_svg, iou, picture  # noqa: F401
