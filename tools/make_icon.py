#!/usr/bin/env python3
"""Draws the game's icon: the white ball rising from the light cyan paddle
under a row of yellow bricks, on the black field inside its green frame, in the
colours of the PC's default palette (read from machine/display.h).

The shapes below are the one description of the art. From it this script writes
  data/icons/karomix-SIZE.png   RGBA, transparent around the rounded tile (the
                                desktop's sizes, and the page's 192 and 512)
  data/icons/karomix.svg        the same shapes as vectors
  host/window/window_icon.cpp   the 64 px pixels the window sets as its icon
Output is the same bytes on every run (Python 3 standard library only).

Usage: tools/make_icon.py [OUTPUT_ROOT]   (default: the source tree)
"""
import math
import os
import re
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SIZES = (16, 22, 24, 32, 48, 64, 128, 192, 256, 512)
WINDOW_SIZE = 64
CANVAS = 256  # the shapes are laid out on a 256 x 256 canvas

# Palette indices, as the game draws them.
BLACK, GREEN, LIGHT_GREY, LIGHT_CYAN, YELLOW, WHITE = 0, 2, 7, 11, 14, 15

# (kind, palette index, geometry), painted in order.
#   box:   x0, y0, x1, y1, corner radius
#   frame: x0, y0, x1, y1, corner radius, width (a ring centred on that outline)
#   disc:  centre x, centre y, radius
SHAPES = [
    ("box", BLACK, (0, 0, 256, 256, 48)),
    ("frame", GREEN, (8, 8, 248, 248, 40, 16)),
    ("box", YELLOW, (32, 48, 80, 80, 4)),
    ("box", YELLOW, (96, 48, 160, 80, 4)),
    ("box", YELLOW, (176, 48, 224, 80, 4)),
    ("disc", LIGHT_GREY, (88, 184, 7)),
    ("disc", LIGHT_GREY, (120, 152, 10)),
    ("disc", WHITE, (152, 120, 24)),
    ("box", LIGHT_CYAN, (64, 192, 192, 224, 4)),
]


def read_palette():
    """The 16 default colours as 8-bit RGB, scaled as the captures scale them."""
    with open(os.path.join(ROOT, "machine", "display.h")) as f:
        text = f.read()
    table = re.search(r"default_palette = \{\{(.*?)\}\};", text, re.S).group(1)
    levels = [tuple(int(v) for v in m) for m in re.findall(r"\{(\d+),\s*(\d+),\s*(\d+)\}", table)]
    assert len(levels) == 16
    return [tuple((v * 255 + 31) // 63 for v in entry) for entry in levels]


def box_distance(px, py, x0, y0, x1, y1, r):
    """Signed distance from a point to a rounded box (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def distance(kind, geometry, px, py):
    if kind == "box":
        return box_distance(px, py, *geometry)
    if kind == "frame":
        x0, y0, x1, y1, r, w = geometry
        return abs(box_distance(px, py, x0, y0, x1, y1, r)) - w / 2
    cx, cy, r = geometry
    return math.hypot(px - cx, py - cy) - r


SAMPLES = 8  # per side, for pixels that an edge crosses


def coverage(kind, geometry, x, y, unit):
    """Share of the pixel (x, y) of size `unit` canvas units that the shape covers."""
    d = distance(kind, geometry, (x + 0.5) * unit, (y + 0.5) * unit)
    if d > unit:
        return 0.0
    if d < -unit:
        return 1.0
    step = unit / SAMPLES
    inside = 0
    for j in range(SAMPLES):
        for i in range(SAMPLES):
            if distance(kind, geometry, x * unit + (i + 0.5) * step, y * unit + (j + 0.5) * step) <= 0:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def render(size, palette):
    """RGBA rows, composited in premultiplied form and stored straight."""
    unit = CANVAS / size
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = g = b = a = 0.0
            for kind, colour, geometry in SHAPES:
                c = coverage(kind, geometry, x, y, unit)
                if c == 0.0:
                    continue
                cr, cg, cb = palette[colour]
                r, g, b = cr * c + r * (1 - c), cg * c + g * (1 - c), cb * c + b * (1 - c)
                a = c + a * (1 - c)
            if a == 0.0:
                row += bytes(4)
            else:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg_text(palette):
    def colour(index):
        return "#%02x%02x%02x" % palette[index]

    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (CANVAS, CANVAS, CANVAS, CANVAS),
           "  <title>KAROMIX</title>"]
    for kind, index, geometry in SHAPES:
        if kind == "disc":
            cx, cy, r = geometry
            out.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r, colour(index)))
            continue
        x0, y0, x1, y1, r = geometry[:5]
        paint = ('fill="none" stroke="%s" stroke-width="%g"' % (colour(index), geometry[5]) if kind == "frame"
                 else 'fill="%s"' % colour(index))
        out.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" %s/>' % (x0, y0, x1 - x0, y1 - y0, r, paint))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def window_icon_source(rows):
    size = len(rows)
    out = ["// Generated by tools/make_icon.py; do not edit by hand.",
           '#include "host/window/window_icon.h"',
           "",
           "namespace karomix::host {",
           "",
           "// Rows from the top, each pixel R, G, B, A.",
           "const std::array<std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba = {"]
    for row in rows:
        for start in range(0, len(row), 32):
            out.append("    " + ", ".join("%d" % v for v in row[start:start + 32]) + ",")
    out += ["};", "", "}  // namespace karomix::host", ""]
    assert size == WINDOW_SIZE
    return "\n".join(out)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out_root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    palette = read_palette()
    for size in SIZES:
        rows = render(size, palette)
        write(os.path.join(out_root, "data", "icons", "karomix-%d.png" % size), png_bytes(rows))
        if size == WINDOW_SIZE:
            write(os.path.join(out_root, "host", "window", "window_icon.cpp"), window_icon_source(rows).encode())
    write(os.path.join(out_root, "data", "icons", "karomix.svg"), svg_text(palette).encode())


if __name__ == "__main__":
    main()
