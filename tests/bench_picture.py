#!/usr/bin/env python3
"""Checks what the benchmark picture must show, worked out from the scene.

    bench_picture.py PICTURE.png GREY_PANEL_PICTURE.png

The second picture is the same scene with the red panel painted grey. Every point below is
projected through the benchmark camera, as bench/VornBench.vs sets it up.

Tiles. A tile whose centre the eye sees past the big mirror and glass spheres and the red panel,
and which the sun and the area light reach past them, must show lit, facing up: a light tile
(albedo 0.75, 0.75, 0.7) bright, a dark tile (0.3, 0.3, 0.35) less so. Side by side in a row, where
both get nearly the same light, the light tile is at least 1.7 times as bright in green as the
dark one (2.5 for the albedos; less where the glass ball's reflected light falls on one of the two
more than on the other, and unless the light one saturates), and the dark tile's blue-to-green ratio is 1.25 times the light tile's (0.35 / 0.3
over 0.7 / 0.75, whatever the light's colour).

Sky. The mirror sphere on the right shows the sky where it reflects the eye's rays steeply upward:
a daylight sky, blue (blue well above red), not the dark orange of a sun below the horizon.

Caustic. A glass ball focuses the parallel sunlight on the line through its centre along the
light: the brightest spot of its shadow on the tiles lies on that line, well brighter than the
rest of the shadow.

Colour bleeding. The sunlit face of the red panel throws red light onto the light tiles beside
it: there they are redder (red over green) than in the grey panel's picture, while the light
tiles far from the panel keep their colour.

Prints one line per failure and exits 1 on any."""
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
MIRROR_RIGHT = ((5.0, 1.5, 10.0), 1.8)
GLASS = ((0.5, 1.0, 7.0), 1.3)
SPHERES = [((-4.0, 1.2, 9.0), 1.5), GLASS, MIRROR_RIGHT, ((9.0, 0.9, 7.5), 1.2)]
# The panel: the plane x = -4.6, over z 3.6 to 7.0 and y -0.3 to 2.1; its face toward +x is lit.
PANEL_X, PANEL_Z, PANEL_Y = -4.6, (3.6, 7.0), (-0.3, 2.1)
# Toward the sun of the physical sky (the scene gives the direction its light travels: its
# negation), and the centre of the area light.
SUN = (0.78, 0.5, 0.38)
AREA_LIGHT = (-6.0, 9.0, 8.0)
# The top of the tiles.
TILE_Y = 0.06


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


def normalised(v):
    n = math.sqrt(dot(v, v))
    return tuple(c / n for c in v)


def grey(c):
    return sum(c) / 3.0


def hit_sphere(a, d, centre, r):
    """The distance along the unit direction d from a to the sphere, or None."""
    oc = sub(a, centre)
    b = dot(oc, d)
    disc = b * b - (dot(oc, oc) - r * r)
    if disc < 0:
        return None
    t = -b - math.sqrt(disc)
    return t if t > 0 else None


class Picture:
    def __init__(self, path):
        self.width, self.height, self.channels, self.lines = rows(path)
        self.focal = 1.05 * self.width

    def place(self, p):
        """The pixel (x, y) a point projects to, or None outside the picture's inner part."""
        v = sub(p, EYE)
        z = dot(v, AHEAD)
        if z <= 0:
            return None
        x = math.floor(self.width / 2 + self.focal * dot(v, RIGHT) / z)
        y = math.floor(self.height / 2 + self.focal * dot(v, DOWN) / z)
        if x < 1 or y < 1 or x >= self.width - 1 or y >= self.height - 1:
            return None
        return x, y

    def at(self, x, y):
        line = self.lines[y]
        return tuple(line[x * self.channels + k] / 255.0 for k in range(3))

    def pixel(self, p):
        xy = self.place(p)
        return None if xy is None else self.at(*xy)

    def ray(self, x, y):
        """The eye's unit direction through the middle of pixel (x, y)."""
        d = add(add(AHEAD, RIGHT, (x + 0.5 - self.width / 2) / self.focal), DOWN,
                (y + 0.5 - self.height / 2) / self.focal)
        return normalised(d)


def check_tiles(picture, failures):
    pixel = picture.pixel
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
        if lit[1] < min(0.97, 1.7 * dim[1]):
            failures.append("tiles (%d, %d) and (%d, %d): light %.2f not brighter than dark %.2f in green"
                            % (i, j, i + 1, j, lit[1], dim[1]))
        if max(lit) < 0.97 and dim[1] > 0 and lit[1] > 0:
            ratio = (dim[2] / dim[1]) / (lit[2] / lit[1])
            if not 1.1 < ratio < 1.45:
                failures.append("tiles (%d, %d) and (%d, %d): blue-to-green ratios %.2f apart, not 1.25"
                                % (i, j, i + 1, j, ratio))
    # The panel stands on the tiles at the front left and hides some of them.
    if len(seen) < 30 or pairs < 20:
        failures.append("only %d tiles and %d pairs in view and lit" % (len(seen), pairs))


def check_sky(picture, failures):
    """The right mirror sphere where it reflects the eye's rays steeply upward, into the open sky."""
    centre, r = MIRROR_RIGHT
    sky = []
    for y in range(picture.height):
        for x in range(picture.width):
            d = picture.ray(x, y)
            t = hit_sphere(EYE, d, centre, r)
            if t is None:
                continue
            p = add(EYE, d, t)
            n = normalised(sub(p, centre))
            out = sub(d, tuple(2 * dot(d, n) * c for c in n))
            # Upward by more than 45 degrees: over the back wall (12 high, 42 away) and the lights.
            if out[1] > 0.75 and not blocked(add(p, n, 0.01), add(p, out, 60.0), 0.0):
                sky.append(picture.at(x, y))
    if len(sky) < 10:
        failures.append("sky: only %d pixels of the mirror reflect the open sky" % len(sky))
        return
    mean = tuple(sum(c[k] for c in sky) / len(sky) for k in range(3))
    if not (mean[2] > 1.5 * mean[0] and mean[2] > 1.1 * mean[1] and mean[2] > 0.12):
        failures.append("sky in the mirror is not a daylight blue: %.2f %.2f %.2f" % mean)


def check_caustic(picture, failures):
    """The glass ball's focus on the tiles, against the rest of its shadow."""
    centre, r = GLASS
    sun = normalised(SUN)
    # The line through the centre along the light meets the tiles' top here.
    t = (centre[1] - TILE_Y) / sun[1]
    focus = add(centre, sun, -t)
    shadow = []
    for y in range(picture.height):
        for x in range(picture.width):
            d = picture.ray(x, y)
            if d[1] >= 0:
                continue
            p = add(EYE, d, (TILE_Y - EYE[1]) / d[1])
            if not (2.6 < p[2] < 8.9) or blocked(EYE, p, 0.05):
                continue
            # Inside the ball's shadow, away from its rim.
            q = sub(centre, p)
            along = dot(q, sun)
            if along > 0 and dot(q, q) - along * along < (0.8 * r) ** 2:
                shadow.append((grey(picture.at(x, y)), (x, y), p))
    if len(shadow) < 6:
        failures.append("caustic: only %d pixels of the glass ball's shadow in view" % len(shadow))
        return
    shadow.sort()
    brightest, xy, p = shadow[-1]
    rest = shadow[len(shadow) // 2][0]
    gap = math.sqrt(dot(sub(p, focus), sub(p, focus)))
    if brightest < 2.0 * rest or brightest < 0.4:
        failures.append("caustic: the shadow's brightest pixel %.2f is not a bright spot (median %.2f)"
                        % (brightest, rest))
    if gap > 0.5:
        failures.append("caustic: the brightest spot at (%.2f, %.2f) is %.2f from the focus (%.2f, %.2f)"
                        % (p[0], p[2], gap, focus[0], focus[2]))


def check_bleeding(red, plain, failures):
    """Light tiles beside the panel's lit face, and far from it, in both pictures."""
    near, far = [], []
    for i, j, light, c in tiles():
        if not light or blocked(EYE, c) or blocked(c, add(c, SUN, 40.0)):
            continue
        a, b = red.pixel(c), plain.pixel(c)
        if a is None or b is None or min(a[1], b[1]) <= 0 or max(max(a), max(b)) >= 0.97:
            continue
        change = (a[0] / a[1]) / (b[0] / b[1])
        gap = c[0] - PANEL_X
        if 0 < gap < 0.8 and PANEL_Z[0] < c[2] < PANEL_Z[1]:
            near.append(change)
        elif gap > 4.0:
            far.append(change)
    if len(near) < 2 or len(far) < 4:
        failures.append("bleeding: only %d tiles beside the panel and %d far from it" % (len(near), len(far)))
        return
    n, f = sum(near) / len(near), sum(far) / len(far)
    if n < 1.025:
        failures.append("bleeding: the tiles beside the red panel are not redder than beside a grey one (%.3f)" % n)
    if abs(f - 1) > 0.015:
        failures.append("bleeding: the panel's colour changes tiles far from it (%.3f)" % f)


def main(path, plain_path):
    picture, plain = Picture(path), Picture(plain_path)
    failures = []
    check_tiles(picture, failures)
    check_sky(picture, failures)
    check_caustic(picture, failures)
    check_bleeding(picture, plain, failures)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
