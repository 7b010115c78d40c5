#!/usr/bin/env python3
"""Prints "WIDTH HEIGHT MEAN FRACTION_LIT" of an 8-bit PNG (grey, RGB or RGBA, not interlaced):
the mean of the colour channels over 0..255 and the share of pixels brighter than 16."""
import struct
import sys
import zlib


def rows(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or interlace:
        raise SystemExit("unsupported PNG")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    out = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(line)
        previous = line
    return width, height, channels, out


if __name__ == "__main__":
    width, height, channels, lines = rows(sys.argv[1])
    colour = min(channels, 3)
    total, lit = 0, 0
    for line in lines:
        for x in range(width):
            px = line[x * channels:x * channels + colour]
            value = sum(px) / len(px)
            total += value
            lit += value > 16
    print(width, height, "%.2f" % (total / (width * height)), "%.3f" % (lit / (width * height)))
