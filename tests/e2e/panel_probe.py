#!/usr/bin/env python3
"""Finds a device panel's controls in the mixer's main window, as a person sees them.

  panel_probe.py layout <window>
      "<dials> <phone dials> <buttons>": how many large dials (a face of
      rgb(30, 30, 30) 75..95 pixels across), small phone-level dials (42..60)
      and buttons (#1b1e23, 76..82 pixels wide, lit or not) the window shows;
  panel_probe.py dial <window> <n>
      centre "x y" of the n-th large dial from the left (0 is the first input's gain);
  panel_probe.py button <window> <strip> <n>
      centre "x y" of the n-th button from the top among those under the
      strip-th large dial (strip 0, button 1 is MIC1's 48V on the two-input panels).

<window> is an X window id or an image file, as for screen_probe.py. Coordinates
are relative to the window. Exit 1 when the thing is not there.
"""
import os
import sys

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_probe import capture  # noqa: E402

DIAL_FACE = (30, 30, 30)
BUTTON_FACE = (0x1B, 0x1E, 0x23)


def areas(width, height, pixel, target):
    """Bounding boxes (left, top, right, bottom) of the 8-connected areas of one exact colour."""
    mask = bytearray(width * height)
    for y in range(height):
        for x in range(width):
            if pixel(x, y) == target:
                mask[y * width + x] = 1
    boxes = []
    for start in range(width * height):
        if mask[start] != 1:
            continue
        mask[start] = 2
        pending = [start]
        left = right = start % width
        top = bottom = start // width
        while pending:
            at = pending.pop()
            x, y = at % width, at // width
            left, right, top, bottom = min(left, x), max(right, x), min(top, y), max(bottom, y)
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < width and 0 <= ny < height and mask[ny * width + nx] == 1:
                        mask[ny * width + nx] = 2
                        pending.append(ny * width + nx)
        boxes.append((left, top, right, bottom))
    return boxes


def sized(boxes, least_width, most_width, least_height):
    found = [b for b in boxes if least_width <= b[2] - b[0] + 1 <= most_width and b[3] - b[1] + 1 >= least_height]
    return sorted(found)


def joined(boxes, most_width):
    """Boxes on the same rows that fit together in most_width pixels, made one:
    the lit caption of a switched-on button cuts its face in two."""
    rows = sorted(boxes, key=lambda b: (b[1], b[3], b[0]))
    found = []
    for box in rows:
        last = found[-1] if found else None
        if last and last[1] == box[1] and last[3] == box[3] and box[2] - last[0] + 1 <= most_width:
            found[-1] = (last[0], last[1], box[2], box[3])
        else:
            found.append(box)
    return found


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def controls(window):
    width, height, pixel = capture(window)
    faces = areas(width, height, pixel, DIAL_FACE)
    dials = sized(faces, 75, 95, 75)
    phones = sized(faces, 42, 60, 42)
    buttons = sized(joined(areas(width, height, pixel, BUTTON_FACE), 82), 76, 82, 10)
    return dials, phones, buttons


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    command, window = argv[1], argv[2]
    dials, phones, buttons = controls(window)
    if command == "layout":
        print(len(dials), len(phones), len(buttons))
        return 0
    if command == "dial":
        index = int(argv[3])
        if index >= len(dials):
            return 1
        print(*centre(dials[index]))
        return 0
    if command == "button":
        strip, row = int(argv[3]), int(argv[4])
        if strip >= len(dials):
            return 1
        # Each button belongs to the strip of the nearest large dial, below it.
        def nearest(button):
            x = centre(button)[0]
            return min(range(len(dials)), key=lambda i: abs(centre(dials[i])[0] - x))
        mine = sorted((b for b in buttons if nearest(b) == strip and b[1] > dials[strip][3]), key=lambda b: b[1])
        if row >= len(mine):
            return 1
        print(*centre(mine[row]))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
