#!/usr/bin/env python3
"""Finds things in an X window's pixels for the end-to-end tests.

  screen_probe.py run <window> <rrggbb> <length>
      centre "x y" of the pixels of that exact colour lying in horizontal runs of
      at least <length> pixels (a flat button face, not text);
  screen_probe.py rows <window>
      centre "x y" of each line of dark text on a light background, top down
      (the entries of a menu);
  screen_probe.py glyphs <window> <rrggbb>
      for the topmost line of text in about that colour: the number of glyphs and
      the number of different glyph shapes. Characters a font lacks are all drawn
      as the same box, so text made of different characters that shows one shape
      only is boxes.

<window> is an X window id (read with ImageMagick's import from $DISPLAY) or a
PPM/PNG file. Coordinates are relative to the window. Exit 1 when nothing is found.
"""
import os
import subprocess
import sys

INK_LEVEL = 140  # darker than the menu's separators and greyed entries
COLOUR_DISTANCE = 90  # anti-aliased text edges still count as ink
SAME_SHAPE = 0.1  # share of differing pixels below which two glyphs are alike


def capture(window):
    if os.path.exists(window):
        command = ["convert", window, "-depth", "8", "ppm:-"]
    else:
        command = ["import", "-window", window, "-depth", "8", "ppm:-"]
    data = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, lambda x, y: tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def bands(flags, gap=2):
    """(first, last) of each stretch of true flags; up to gap false flags inside one are bridged."""
    found = []
    for index, flag in enumerate(flags):
        if not flag:
            continue
        if found and index - found[-1][1] <= gap + 1:
            found[-1][1] = index
        else:
            found.append([index, index])
    return found


def run_centre(width, height, pixel, target, length):
    xs, ys = [], []
    for y in range(height):
        run = 0
        for x in range(width):
            run = run + 1 if pixel(x, y) == target else 0
            if run >= length:
                xs.append(x)
                ys.append(y)
    if not ys:
        return None
    return (min(xs) - length + 1 + max(xs)) // 2, (min(ys) + max(ys)) // 2


def text_rows(width, height, pixel):
    # The frame of the menu is dark too: look inside it.
    inside = range(4, width - 4)
    ink = [any(sum(pixel(x, y)) / 3 < INK_LEVEL for x in inside) for y in range(4, height - 4)]
    return [(width // 2, 4 + (first + last) // 2) for first, last in bands(ink)]


def glyph_shapes(width, height, pixel, target):
    def inked(x, y):
        return sum(abs(a - b) for a, b in zip(pixel(x, y), target)) < COLOUR_DISTANCE

    lines = bands([any(inked(x, y) for x in range(width)) for y in range(height)])
    if not lines:
        return 0, 0
    top, bottom = lines[0]
    columns = bands([any(inked(x, y) for y in range(top, bottom + 1)) for x in range(width)], gap=0)
    glyphs = []
    for left, right in columns:
        glyphs.append([[inked(x, y) for x in range(left, right + 1)] for y in range(top, bottom + 1)])
    shapes = []
    for glyph in glyphs:
        if not any(alike(glyph, shape) for shape in shapes):
            shapes.append(glyph)
    return len(glyphs), len(shapes)


def alike(one, other):
    if abs(len(one[0]) - len(other[0])) > 1:
        return False
    width = min(len(one[0]), len(other[0]))
    cells = [(a[x], b[x]) for a, b in zip(one, other) for x in range(width)]
    return sum(p != q for p, q in cells) <= SAME_SHAPE * len(cells)


def main(argv):
    command, window = argv[1], argv[2]
    width, height, pixel = capture(window)
    if command == "run":
        centre = run_centre(width, height, pixel, colour(argv[3]), int(argv[4]))
        if centre is None:
            return 1
        print(*centre)
    elif command == "rows":
        rows = text_rows(width, height, pixel)
        for row in rows:
            print(*row)
        return 0 if rows else 1
    elif command == "glyphs":
        count, shapes = glyph_shapes(width, height, pixel, colour(argv[3]))
        print(count, shapes)
        return 0 if count else 1
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
