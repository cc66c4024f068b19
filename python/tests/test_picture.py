"""hnddc.picture against the program's -png: the same views, indices, marks
and facts of the run give the same picture, pixel for pixel, read back from
the program's PNG file with Pillow; and the keywords that give the facts."""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, name, projection

Image = pytest.importorskip("PIL.Image")


def program_picture(program, environment, prefix, png):
    """The picture the program writes for the series at `prefix`, and its
    standard error."""
    command = [program, prefix, "-d", str(NDETS), "-z", str(NSLICES), "-png", str(png)]
    done = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=60)
    if done.stdout.startswith("Option -png cannot be used"):
        pytest.skip("this build has no PNG support")
    assert done.returncode == 1 and "Total file" in done.stdout, done.stdout
    with Image.open(png) as image:
        return np.asarray(image), done.stderr


@pytest.mark.parametrize(
    "indices, padded, repeats",
    [
        (range(5), [], {}),  # fewer views than tiles: every one has a tile
        # A gap, views with bytes after their stream, and a view that repeats another.
        (list(range(10)) + list(range(30, 45)), [3, 31], {40: 39}),
    ],
    ids=["short", "gap_and_marks"],
)
def test_same_picture_as_the_program(tmp_path, hnddc_program, program_environment, indices, padded, repeats):
    prefix = str(tmp_path / "Proj_")
    for index in indices:
        image = projection(repeats.get(index, index))
        name(prefix, index).write_bytes(hnd_bytes(image, b"\0\1" if index in padded else b""))
    written, told = program_picture(hnddc_program, program_environment, prefix, tmp_path / "series.png")
    assert ("bytes after their stream" in told) == bool(padded)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", hnddc.HnddcWarning)
        images, found = hnddc.read_series(prefix, ndets=NDETS, nslices=NSLICES, strict=False, return_indices=True)
    found = [int(i) for i in found]
    marks = [
        [kind for kind, holds in [("bytes_after_stream", i in padded), ("gap", k > 0 and i - found[k - 1] > 1),
                                  ("repeated", i in repeats)] if holds]
        for k, i in enumerate(found)
    ]
    missing = sum(b - a - 1 for a, b in zip(found, found[1:]))
    gaps = sum(b - a > 1 for a, b in zip(found, found[1:]))
    drawn = hnddc.picture(images, found, marks, prefix=prefix, asked=1000, gaps=gaps, missing=missing,
                          repeated=len(repeats))
    assert drawn.dtype == np.uint8
    np.testing.assert_array_equal(drawn, written)


def test_defaults_and_no_views():
    views = np.stack([projection(i) for i in range(3)])
    assert np.array_equal(hnddc.picture(views), hnddc.picture(views, [0, 1, 2], [None, False, []]))
    assert np.array_equal(hnddc.picture(views, marked=[None, "gap", None]),
                          hnddc.picture(views, marked=[None, ["gap"], None]))
    # Each kind of mark is a picture of its own.
    kinds = ["bytes_after_stream", "unwritten", "gap", "repeated"]
    pictures = [hnddc.picture(views)] + [hnddc.picture(views, marked=[None, kind, None]) for kind in kinds]
    assert len({p.tobytes() for p in pictures}) == 5
    # Any unsigned pixels, and no views at all: a caption alone.
    assert np.array_equal(hnddc.picture(views.astype(np.uint16) // 2), hnddc.picture(views // 2))
    empty = hnddc.picture(np.zeros((0, NSLICES, NDETS), np.uint32))
    # Four lines: none converted, no gap or repeat, the run's end, no views.
    assert empty.shape[0] == 8 + 4 * 14 - 4 + 8 and empty.any()


@pytest.mark.parametrize(
    "images, indices, marked, error",
    [
        (np.zeros((4, 3), np.uint32), None, None, ValueError),
        (np.zeros((2, 4, 3), np.int32), None, None, TypeError),
        (np.zeros((2, 4, 3), np.uint32), [0], None, ValueError),
        (np.zeros((2, 4, 3), np.uint32), None, [True], ValueError),
        (np.zeros((2, 4, 3), np.uint32), [0, 2**31], None, ValueError),
        (np.zeros((2, 4, 3), np.uint32), [0, 1.5], None, TypeError),
        # True says no kind of mark; nor does a name of none.
        (np.zeros((2, 4, 3), np.uint32), None, [True, None], ValueError),
        (np.zeros((2, 4, 3), np.uint32), None, ["gaps", None], ValueError),
        (np.zeros((2, 4, 3), np.uint32), None, [[1], None], ValueError),
    ],
)
def test_arguments_refused(images, indices, marked, error):
    with pytest.raises(error):
        hnddc.picture(images, indices, marked)


def test_damaged_view_leaves_the_good_tiles_grey(tmp_path, hnddc_program, program_environment):
    """A view zeroed from 60 % of its file on, told as looking unwritten,
    changes its own tile and line alone: every other tile and line keeps the
    grey it has in the run without it."""
    pictures = []
    for damaged in (False, True):
        prefix = str(tmp_path / f"{damaged}_")
        for index in range(30):
            data = hnd_bytes(projection(index))
            if damaged and index == 12:
                cut = len(data) * 6 // 10
                data = data[:cut] + bytes(len(data) - cut)
            name(prefix, index).write_bytes(data)
        png = tmp_path / f"{damaged}.png"
        written, told = program_picture(hnddc_program, program_environment, prefix, png)
        assert ("looks unwritten" in told) == damaged, told
        pictures.append(written)
    sound, damaged = pictures
    # The layout of the manual page for 64 x 48 views of 30: tiles magnified
    # to 64 x 48, the views at round(k * 29 / 15), each line ceil(256 / 30) rows.
    tile_w, tile_h, cell_w, cell_h = 64, 48, 92, 66
    slots = [(2 * k * 29 + 15) // 30 for k in range(16)]
    for k, slot in enumerate(slots):
        x, y = 8 + k % 4 * (cell_w + 8) + 2, 8 + k // 4 * (cell_h + 8) + 2
        if slot != 12:
            tile = np.s_[y : y + tile_h, x : x + tile_w]
            np.testing.assert_array_equal(damaged[tile], sound[tile], err_msg=f"the tile of view {slot}")
    line_x, repeat = 8 + 4 * cell_w + 3 * 8 + 16 + 32, -(-256 // 30)
    for view in range(30):
        if view != 12:
            rows = slice(8 + view * repeat, 8 + (view + 1) * repeat)
            np.testing.assert_array_equal(damaged[rows, line_x : line_x + 128], sound[rows, line_x : line_x + 128],
                                          err_msg=f"the line of view {view}")


def test_facts_as_keywords():
    """Each fact of the run the caption tells changes the picture, as the
    program's caption has it; a stop is named by the kind ConversionError.kind
    gives it."""
    views = np.stack([projection(i) for i in range(3)])
    plain = hnddc.picture(views)
    facts = [
        {"prefix": "scans/run7/Proj_"},
        {"found": 30},
        {"fitted": True},
        {"asked": 450},
        {"converted": 2},
        {"gaps": 1, "missing": 5},
        {"repeated": 1},
        {"stopped_at": "scans/run7/Proj_00003.hnd", "stop": "too_small"},
        {"stop": "memory_refused"},
    ]
    pictures = [hnddc.picture(views, **given) for given in facts]
    assert len({p.tobytes() for p in pictures + [plain]}) == len(facts) + 1
    # A caption line each: the prefix's, and the stop's in place of the end's.
    assert pictures[0].shape[0] == plain.shape[0] + 14
    assert pictures[7].shape == plain.shape
    # A path, as the program's prefix.
    assert np.array_equal(hnddc.picture(views, prefix=pathlib.Path("scans") / "Proj_"),
                          hnddc.picture(views, prefix=os.path.join("scans", "Proj_")))
    with pytest.raises(ValueError, match="ConversionError.kind"):
        hnddc.picture(views, stop="too small")
    with pytest.raises(TypeError):
        hnddc.picture(views, asked=4.5)
