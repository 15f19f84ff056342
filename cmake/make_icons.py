#!/usr/bin/env python3
"""Writes the 36 built-in profession and elite icons (12 by 12 pixels, 8 bits
per channel with alpha) as PNG files into a folder, with the resource script
that puts them into the program under their ids (resource type "PNG").

Each icon is a disc in its profession's colour; an elite's disc carries one,
two or three light dots for the first, second and third elite."""
import os
import struct
import sys
import zlib

# (name, resource id) in load order: per profession the core icon, then its
# three elites
ICONS = []
CORE_IDS = [133, 135, 136, 137, 139, 140, 141, 142, 143]
ELITE_IDS = [[144, 154, 163], [145, 155, 164], [146, 156, 165], [147, 157, 166], [148, 158, 167],
             [149, 159, 168], [151, 160, 169], [152, 161, 170], [153, 162, 171]]
for p in range(9):
    ICONS.append(("%03d" % (p + 1), CORE_IDS[p], p, 0))
    for e in range(3):
        ICONS.append(("e%d0%d" % (p + 1, e + 1), ELITE_IDS[p][e], p, e + 1))

COLOURS = [(114, 193, 217), (255, 212, 61), (210, 142, 69), (192, 143, 149), (153, 153, 153),
           (246, 138, 135), (179, 92, 255), (82, 167, 111), (209, 110, 90)]
SIZE = 12


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icon(profession, elite):
    r, g, b = COLOURS[profession]
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - 5.5, y - 5.5
            inside = dx * dx + dy * dy <= 30.25
            pixel = (r, g, b, 255) if inside else (0, 0, 0, 0)
            if inside and elite and y == 6 and x in (3, 6, 9)[:elite] + ():
                pixel = (255, 255, 255, 255)
            row.extend(pixel)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, rid, profession, elite in ICONS:
        path = os.path.join(out, name + ".png")
        with open(path, "wb") as f:
            f.write(png(icon(profession, elite)))
        lines.append('%d PNG "%s"' % (rid, path.replace("\\", "/")))
    with open(os.path.join(out, "icons.rc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
