#!/usr/bin/env python3
"""Checks the benchmark picture where its hexagonal tiles must show.

    bench_tiles.py PICTURE.png

The tiles' centres are projected through the benchmark camera, both as bench/VornBench.vs sets
them up. A tile whose centre the eye sees past the big mirror and glass spheres and the red panel,
and which the sun and the area light reach past them, must show lit, facing up: a light tile
(albedo 0.75, 0.75, 0.7) bright, a dark tile (0.3, 0.3, 0.35) less so. Side by side in a row, where
both get the same light, the light tile is at least 1.8 times as bright in green as the dark one
(2.5 for the albedos, less the light both get from the sky and the bounces, unless the light one
saturates), and the dark tile's blue-to-green ratio is 1.25 times the light tile's (0.35 / 0.3
over 0.7 / 0.75, whatever the light's colour). Prints one line per
failure and exits 1 on any."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_stats import rows  # noqa: E402


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def add(a, b, s=1.0):
    return tuple(x + y * s for x, y in zip(a, b))


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


# The camera: focal length 1.05 times the width in pixels, at (0, 5.5, -6), heading 0, pitch 14
# degrees, bank 0, its second row negated (image rows grow downward). Rows: image x, image y and
# the view direction.
EYE = (0.0, 5.5, -6.0)
PITCH = math.radians(14.0)
RIGHT = (1.0, 0.0, 0.0)
DOWN = (0.0, -math.cos(PITCH), -math.sin(PITCH))
AHEAD = (0.0, -math.sin(PITCH), math.cos(PITCH))

# The mirror and glass spheres in front and the red panel on the left, the only things between the
# tiles and the eye, the sun or the area light.
SPHERES = [((-4.0, 1.2, 9.0), 1.5), ((0.5, 1.0, 7.0), 1.3), ((5.0, 1.5, 10.0), 1.8), ((9.0, 0.9, 7.5), 1.2)]
# The panel: the plane x = -7.5, over z 4 to 11 and y -0.3 to 2.9.
PANEL_X, PANEL_Z, PANEL_Y = -7.5, (4.0, 11.0), (-0.3, 2.9)
# Toward the sun of the physical sky (the scene gives the direction its light travels), and the
# centre of the area light.
SUN = (0.4, 0.7, -0.5)
AREA_LIGHT = (-6.0, 9.0, 8.0)


def blocked(a, b, margin=0.1):
    """Whether the segment a-b passes within margin of a sphere or of the panel."""
    d = sub(b, a)
    for c, r in SPHERES:
        t = max(0.0, min(1.0, dot(sub(c, a), d) / dot(d, d)))
        q = sub(add(a, d, t), c)
        if dot(q, q) < (r + margin) ** 2:
            return True
    if d[0] != 0.0:
        t = (PANEL_X - a[0]) / d[0]
        if 0.0 <= t <= 1.0:
            y, z = a[1] + d[1] * t, a[2] + d[2] * t
            if PANEL_Y[0] - margin < y < PANEL_Y[1] + margin and PANEL_Z[0] - margin < z < PANEL_Z[1] + margin:
                return True
    return False


def tiles():
    """(column, row, light shade, centre) of the 30 x 8 tiles, as the scene's loops place them."""
    for j in range(8):
        for i in range(30):
            yield i, j, (i + j) % 2 == 0, (-13 + i * 0.9 + 0.45 * (j % 2), 0.06, 3 + j * 0.78)


def main(path):
    width, height, channels, lines = rows(path)
    focal = 1.05 * width

    def pixel(p):
        v = sub(p, EYE)
        z = dot(v, AHEAD)
        x = math.floor(width / 2 + focal * dot(v, RIGHT) / z)
        y = math.floor(height / 2 + focal * dot(v, DOWN) / z)
        if z <= 0 or x < 1 or y < 1 or x >= width - 1 or y >= height - 1:
            return None
        line = lines[y]
        return tuple(line[x * channels + k] / 255.0 for k in range(3))

    failures = []
    seen = {}
    for i, j, light, c in tiles():
        px = pixel(c)
        if px is None or blocked(EYE, c) or blocked(c, add(c, SUN, 40.0)) or blocked(c, AREA_LIGHT):
            continue
        seen[(i, j)] = (light, px)
        # The sun of the sky is warm: its light is judged by the brightest channel.
        floor = 0.3 if light else 0.1
        if max(px) < floor:
            failures.append("tile (%d, %d) (%s) is dark: %.2f %.2f %.2f" % (i, j, "light" if light else "dark", *px))
    pairs = 0
    for (i, j), (light, px) in seen.items():
        if (i + 1, j) not in seen:
            continue
        pairs += 1
        lit, dim = (px, seen[(i + 1, j)][1]) if light else (seen[(i + 1, j)][1], px)
        if lit[1] < min(0.97, 1.8 * dim[1]):
            failures.append("tiles (%d, %d) and (%d, %d): light %.2f not brighter than dark %.2f in green"
                            % (i, j, i + 1, j, lit[1], dim[1]))
        if max(lit) < 0.97 and dim[1] > 0 and lit[1] > 0:
            ratio = (dim[2] / dim[1]) / (lit[2] / lit[1])
            if not 1.1 < ratio < 1.45:
                failures.append("tiles (%d, %d) and (%d, %d): blue-to-green ratios %.2f apart, not 1.25"
                                % (i, j, i + 1, j, ratio))
    if len(seen) < 40 or pairs < 20:
        failures.append("only %d tiles and %d pairs in view and lit" % (len(seen), pairs))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
