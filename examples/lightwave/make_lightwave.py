#!/usr/bin/env python3
"""Writes the LightWave files of examples/lightwave.vs into the folder of this script:

  box.lwo    a LightWave object: a red unit cube standing on a grey 6 x 6 floor square;
  box.lws    a LightWave scene that loads box.lwo, turned 30 degrees, with a camera and a
             distant light that casts the cube's shadow.

Run it again after changing it:  python3 examples/lightwave/make_lightwave.py
(a folder given as its argument receives the files instead; the tests check that the files
here are what it writes).
The object format is a chunked binary file (big-endian, IFF style): FORM, its length and "LWO2",
then chunks of a four-letter id and a length: the surface names (TAGS), a layer (LAYR), the
points (PNTS), the polygons (POLS), which surface each polygon has (PTAG) and the surfaces
(SURF, with sub-chunks of a two-byte length). The scene format is text, one setting a line."""
import math
import os
import struct
import sys


def chunk(tag, body, short=False):
    """A chunk: its id, its length (4 bytes, or 2 for a sub-chunk) and its body."""
    return tag.encode() + struct.pack(">H" if short else ">I", len(body)) + body


def name(text):
    """A zero-terminated name, padded to an even length."""
    data = text.encode() + b"\0"
    return data + b"\0" if len(data) % 2 else data


def index(i):
    """A point or polygon index: two bytes below 0xFF00, else four starting with 0xFF."""
    return struct.pack(">H", i) if i < 0xFF00 else struct.pack(">I", 0xFF000000 | i)


def surface(label, colour):
    """A diffuse surface of one colour, seen from both sides."""
    body = name(label) + name("")
    body += chunk("COLR", struct.pack(">fff", *colour) + index(0), True)
    body += chunk("DIFF", struct.pack(">f", 1.0) + index(0), True)
    body += chunk("SIDE", struct.pack(">H", 3), True)
    return chunk("SURF", body)


def lwo():
    points = [(-3, 0, -3), (-3, 0, 3), (3, 0, 3), (3, 0, -3)]  # the floor
    # The cube's eight corners, x and z from -0.5 to 0.5, y from 0 to 1.
    points += [(x, y, z) for y in (0, 1) for z in (-0.5, 0.5) for x in (-0.5, 0.5)]
    c = [4 + i for i in range(8)]  # c[0..3] the bottom corners, c[4..7] the top ones
    polygons = [
        [0, 1, 2, 3],                    # floor
        [c[4], c[6], c[7], c[5]],        # top
        [c[0], c[1], c[5], c[4]],        # front (z = -0.5)
        [c[2], c[6], c[7], c[3]],        # back
        [c[0], c[4], c[6], c[2]],        # left (x = -0.5)
        [c[1], c[3], c[7], c[5]],        # right
    ]
    surfaces = [("Floor", (0.7, 0.7, 0.7)), ("Paint", (0.8, 0.1, 0.1))]
    body = chunk("TAGS", b"".join(name(label) for label, _ in surfaces))
    body += chunk("LAYR", struct.pack(">HHfff", 0, 0, 0, 0, 0) + name("box"))
    body += chunk("PNTS", b"".join(struct.pack(">fff", *p) for p in points))
    pols = b"FACE" + b"".join(index(len(p)) + b"".join(index(i) for i in p) for p in polygons)
    body += chunk("POLS", pols)
    tags = b"SURF" + b"".join(index(i) + struct.pack(">H", 0 if i == 0 else 1) for i in range(len(polygons)))
    body += chunk("PTAG", tags)
    body += b"".join(surface(label, colour) for label, colour in surfaces)
    return b"FORM" + struct.pack(">I", len(body) + 4) + b"LWO2" + body


def channels(values):
    """An item's motion: one channel per value (position x, y, z; heading, pitch, bank in
    radians; scale x, y, z), each an envelope of one key holding the value at every time."""
    lines = ["NumChannels %d" % len(values)]
    for i, v in enumerate(values):
        lines += ["Channel %d" % i, "{ Envelope", "  1", "  Key %.6g 0 0 0 0 0 0 0 0" % v, "  Behaviors 1 1", "}"]
    return lines


def lws(object_path):
    turn = math.radians(30)
    lines = ["LWSC", "5", ""]
    # The object item: its id (1 in the high digit marks an object), the object file, then its
    # motion: at the origin, turned 30 degrees about the vertical axis.
    lines += ["LoadObjectLayer 1 10000000 " + object_path] + channels([0, 0, 0, turn, 0, 0, 1, 1, 1])
    # A distant light (type 0): only its turn matters, heading 60 and pitch 45 degrees, so its
    # light travels down, toward +x and +z; shadow type 1 casts ray-traced shadows (0, the
    # default, casts none).
    lines += ["AddLight 20000000", "LightName Sun"]
    lines += channels([0, 5, -5, math.radians(60), math.radians(45), 0, 1, 1, 1])
    lines += ["LightColor 1 1 1", "LightIntensity 1", "LightType 0", "ShadowType 1"]
    # The camera at (0, 2.5, -6), pitched 20 degrees down; zoom factor 3.2 (a focal length of
    # 3.2 half picture heights), frame size in pixels.
    lines += ["AddCamera 30000000", "CameraName Camera"]
    lines += channels([0, 2.5, -6, 0, math.radians(20), 0])
    lines += ["ZoomFactor 3.2", "FrameSize 320 240", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "box.lwo"), "wb") as f:
        f.write(lwo())
    # The scene names the object by its file name alone, which the search path finds.
    with open(os.path.join(folder, "box.lws"), "w") as f:
        f.write(lws("box.lwo"))
