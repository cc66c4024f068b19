"""Reads back a picture hnddc -png wrote, with Pillow, and checks it against
the layout the manual page gives: its size, where each tile stands and the
index written under it, the sinogram's lines (each ceil(256 / FOUND) rows),
the marks of each kind, the caption's lines and what its text chunk states
(the grey window, the prefix and where the run stopped).

  check_picture.py PNG NDETS NSLICES FOUND INDICES [--marked I:KINDS,...] [--dark I,...]
                   [--caption LINE] ... [--comment TEXT] [--same-as OTHER]

INDICES are the indices of the views converted, in order, comma-separated;
FOUND the views the scan found (more than INDICES when the run stopped
early). A tile has a grey frame; a marked view, its KINDS letters among B
(bytes after stream), U (looks unwritten), G (gap before) and R (repeated),
has a white one around its tile, its letters after its index, and a white
bar in the column of each kind left of its line (the columns' letters under
them). A dark one (all pixels the lowest of the window) has a black tile and
a black line. Each --caption is a line the caption must have, drawn where it
stands among them, in order (read in the font picture/picture.cpp holds);
--comment the text chunk's lines after the window's. With --same-as, its decoded pixels and its
text must be those of OTHER, the picture of the same run by another build
(their bytes may differ: each platform has its encoder). Exits 0 when everything holds, 1 with one line
a fault otherwise.
"""

import argparse
import math
import os
import re
import sys

from PIL import Image

BORDER, FRAME, CELL_GAP, LABEL_GAP, TEXT_HEIGHT = 8, 2, 8, 4, 10
LABEL_ROOM, SHEET_GAP, STRIP, STRIP_GAP, MARKS_GAP = 88, 16, 6, 2, 4
CAPTION_GAP, CAPTION_PITCH, COLUMNS = 8, 14, 4
TILE_BOX, LEAST_TILE, WIDEST_LINE, LEAST_LINE = 128, 64, 1024, 128
MOST_TILES, MOST_LINES, LEAST_MARK = 16, 1024, 5

# The characters of the labels and the caption, 3 x 5 dots each, row 0 first.
DIGITS = {
    "####.##.##.####": "0", ".#.##..#..#.###": "1", "###..#####..###": "2", "###..####..####": "3",
    "#.##.####..#..#": "4", "####..###..####": "5", "####..####.####": "6", "###..#..#..#..#": "7",
    "####.#####.####": "8", "####.####..####": "9", "......###......": "-", "...............": " ",
    "##.#.###.#.###.": "B", "#.##.##.##.####": "U", "####..#.##.####": "G", "##.#.###.#.##.#": "R",
}
LETTERS = "BUGR"


def even_slots(found, kept):
    if found <= kept:
        return list(range(found))
    return [(2 * k * (found - 1) + (kept - 1)) // (2 * (kept - 1)) for k in range(kept)]


def dots_at(image, x, y):
    return "".join(
        "#" if image.getpixel((x + col * 2, y + row * 2)) == 255 else "."
        for row in range(5)
        for col in range(3)
    )


def read_label(image, x, y):
    """The characters written at (x, y) in the picture's font, 2 pixels a
    dot, to two blanks in a row."""
    text = ""
    while x + 6 <= image.width:
        dots = dots_at(image, x, y)
        if dots not in DIGITS:
            return text + "?"
        text += DIGITS[dots]
        if text.endswith("  "):
            break
        x += 8
    return text.rstrip()


def font_of(source):
    """The font as picture.cpp holds it: each character's dots."""
    glyphs = {}
    for c, dots in re.findall(r"\{'(\\\\|\\'|.)', \"([.#]{15})\"\}", source):
        glyphs[c.replace("\\", "")] = dots
    return glyphs


def drawn_line(image, y, text, glyphs):
    """Whether `text` is drawn at (BORDER, y) in the font, and nothing after it."""
    if any(dots_at(image, BORDER + k * 8, y) != glyphs.get(c) for k, c in enumerate(text)):
        return False
    after = BORDER + len(text) * 8
    return all(image.getpixel((x, y + r)) == 0 for x in range(after, image.width) for r in range(TEXT_HEIGHT))


def check(args):
    faults = []
    image = Image.open(args.png)
    image.load()
    if image.mode != "L":
        return [f"mode {image.mode}, not 8-bit grey"]
    indices = [int(i) for i in args.indices.split(",")] if args.indices else []
    marks = {}
    for entry in args.marked.split(",") if args.marked else []:
        index, _, kinds = entry.partition(":")
        marks[int(index)] = kinds
    marked = set(marks)
    dark = {int(i) for i in args.dark.split(",")} if args.dark else set()

    shrink = math.ceil(max(args.ndets, args.nslices) / TILE_BOX)
    tile_w, tile_h = math.ceil(args.ndets / shrink), math.ceil(args.nslices / shrink)
    magnify = max(1, LEAST_TILE // max(tile_w, tile_h))
    tile_w, tile_h = tile_w * magnify, tile_h * magnify
    line_shrink = math.ceil(args.ndets / WIDEST_LINE)
    line_w = math.ceil(args.ndets / line_shrink)
    line_w *= max(1, LEAST_LINE // line_w)

    converted = len(indices)
    tile_slots = [s for s in even_slots(args.found, MOST_TILES) if s < converted]
    line_slots = [s for s in even_slots(args.found, MOST_LINES) if s < converted]
    n = len(tile_slots)
    labels = {s: label(indices[s], marks) for s in tile_slots}
    cell_w = max([tile_w, LABEL_ROOM] + [len(t) * 8 - 4 for t in labels.values()]) + 2 * FRAME
    cell_h = tile_h + 2 * FRAME + LABEL_GAP + TEXT_HEIGHT
    columns = min(n, COLUMNS)
    sheet_w = columns * cell_w + (columns - 1) * CELL_GAP if n else 0
    rows = (n + COLUMNS - 1) // COLUMNS
    sheet_h = rows * cell_h + (rows - 1) * CELL_GAP if n else 0
    strip_x = BORDER + (sheet_w + SHEET_GAP if n else 0)
    line_x = strip_x + 4 * (STRIP + STRIP_GAP)
    lines = len(line_slots)
    repeat = -(-256 // args.found) if args.found else 1
    line_marks = []
    for k, slot in enumerate(line_slots):
        taken = range(slot, line_slots[k + 1] if k + 1 < lines else converted)
        line_marks.append(set("".join(marks.get(indices[s], "") for s in taken)))
    on_lines = any(line_marks)
    body_h = max(sheet_h, lines * repeat + (MARKS_GAP + TEXT_HEIGHT if on_lines else 0))
    caption_y = BORDER + body_h + (CAPTION_GAP if body_h else 0)
    # Every line of the caption where they are given, otherwise as many as its height holds.
    held = (image.height - BORDER + CAPTION_PITCH - TEXT_HEIGHT - caption_y) // CAPTION_PITCH
    captions = len(args.caption) if args.caption else held
    height = caption_y + captions * CAPTION_PITCH - 4 + BORDER
    if image.height != height:
        faults.append(f"height {image.height}, not {height}")
    if image.width < line_x + line_w + BORDER and lines:
        faults.append(f"width {image.width}, too narrow for the sinogram ending at {line_x + line_w}")
    if faults:
        return faults
    comment = image.info.get("Comment", "")
    # The window is the unmarked views' unless every view drawn is marked (or none is drawn).
    drawn = {indices[s] for s in tile_slots + line_slots}
    whose = "" if drawn <= marked else " from the views nothing was told of"
    after = "".join("\n" + line for line in args.comment)
    if not re.fullmatch(r"grey window \d+ to \d+: the 0\.5 and 99\.5 percentiles of the pixels drawn"
                        + re.escape(whose) + r", as black and white" + re.escape(after), comment):
        faults.append(f"text chunk Comment is {comment!r}")
    if args.caption:
        with open(os.path.join(os.path.dirname(__file__), "..", "picture", "picture.cpp")) as source:
            glyphs = font_of(source.read())
        for k, line in enumerate(args.caption):
            if not drawn_line(image, caption_y + k * CAPTION_PITCH, line, glyphs):
                faults.append(f"caption line {k} is not {line!r}")


    for i, slot in enumerate(tile_slots):
        index = indices[slot]
        x = BORDER + (i % COLUMNS) * (cell_w + CELL_GAP) + FRAME
        y = BORDER + (i // COLUMNS) * (cell_h + CELL_GAP) + FRAME
        ring = [image.getpixel((x - 1, y + r)) for r in range(tile_h)]
        ring += [image.getpixel((x + c, y - 1)) for c in range(tile_w)]
        want = 255 if index in marked else 96
        if any(v != want for v in ring):
            faults.append(f"tile of view {index} at ({x}, {y}): its frame is not {want}")
        written = read_label(image, x, y + tile_h + FRAME + LABEL_GAP)
        if written != labels[slot]:
            faults.append(f"tile at ({x}, {y}) is labelled {written!r}, not {labels[slot]!r}")
        pixels = [image.getpixel((x + c, y + r)) for r in range(tile_h) for c in range(tile_w)]
        if index in dark and max(pixels) != 0:
            faults.append(f"tile of dark view {index} is not black")
        if index not in dark and min(pixels) == max(pixels):
            faults.append(f"tile of view {index} at ({x}, {y}) is flat")
    # Nothing beyond the tiles drawn.
    if n < 16 and n % COLUMNS != 0:
        x = BORDER + n % COLUMNS * (cell_w + CELL_GAP)
        y = BORDER + (n // COLUMNS) * (cell_h + CELL_GAP)
        if any(image.getpixel((x + c, y + r)) != 0 for r in range(cell_h) for c in range(cell_w)):
            faults.append(f"something drawn at ({x}, {y}), where no tile stands")

    # A mark's bar runs from its line's first row down, at least LEAST_MARK
    # rows, within the sinogram: the rows of each column that bars cover.
    covered = {letter: set() for letter in LETTERS}
    for k in range(lines):
        for letter in line_marks[k]:
            covered[letter].update(range(k * repeat, min(k * repeat + max(repeat, LEAST_MARK), lines * repeat)))
    for k, slot in enumerate(line_slots):
        index = indices[slot]
        y = BORDER + k * repeat
        for column, letter in enumerate(LETTERS):
            x = strip_x + column * (STRIP + STRIP_GAP)
            for r in range(repeat):
                want = 255 if k * repeat + r in covered[letter] else 0
                strip = {image.getpixel((x + c, y + r)) for c in range(STRIP)}
                if strip != {want}:
                    faults.append(f"line {k} (view {index}), row {r}: its mark {letter} is {sorted(strip)}, "
                                  f"not {want}")
            if image.getpixel((x + STRIP, y)) != 0:
                faults.append(f"line {k} (view {index}): something between its marks")
        line = [image.getpixel((line_x + c, y)) for c in range(line_w)]
        if any([image.getpixel((line_x + c, y + r)) for c in range(line_w)] != line for r in range(repeat)):
            faults.append(f"line {k} (view {index}) is not the same in its {repeat} rows")
        if index in dark and max(line) != 0:
            faults.append(f"line {k} of dark view {index} is not black")
    below = BORDER + lines * repeat
    if below < BORDER + sheet_h and any(image.getpixel((line_x + c, below)) for c in range(line_w)):
        faults.append(f"something drawn under the sinogram's {lines} lines")
    if on_lines and read_label(image, strip_x, below + MARKS_GAP) != LETTERS:
        faults.append(f"the marks' columns are not headed {LETTERS}")
    return faults


def label(index, marks):
    """What is written under a tile: its index, and its marks' letters."""
    kinds = marks.get(index, "")
    return f"{index} {''.join(c for c in LETTERS if c in kinds)}" if kinds else str(index)


def differences(png, other):
    """How the picture in `png` differs from the one in `other`, decoded."""
    mine, theirs = Image.open(png), Image.open(other)
    if (mine.mode, mine.size) != (theirs.mode, theirs.size):
        return [f"{mine.mode} {mine.size}, where {other} is {theirs.mode} {theirs.size}"]
    faults = []
    if mine.tobytes() != theirs.tobytes():
        faults.append(f"its pixels differ from those of {other}")
    if mine.info.get("Comment") != theirs.info.get("Comment"):
        faults.append(f"its text chunk {mine.info.get('Comment')!r} differs from {other}'s")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("png")
    parser.add_argument("ndets", type=int)
    parser.add_argument("nslices", type=int)
    parser.add_argument("found", type=int)
    parser.add_argument("indices")
    parser.add_argument("--marked", default="")
    parser.add_argument("--dark", default="")
    parser.add_argument("--caption", action="append", default=[])
    parser.add_argument("--comment", action="append", default=[])
    parser.add_argument("--same-as", default="")
    args = parser.parse_args()
    faults = check(args)
    if args.same_as:
        faults += differences(args.png, args.same_as)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
