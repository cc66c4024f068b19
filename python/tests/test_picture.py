"""hnddc.picture against the program's -png: the same views, indices and
marks give the same picture, pixel for pixel, read back from the program's
PNG file with Pillow."""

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
    "indices, padded",
    [
        (range(5), []),  # fewer views than tiles: every one has a tile
        (list(range(10)) + list(range(30, 45)), [3, 31]),  # a gap, and views with bytes after their stream
    ],
    ids=["short", "gap_and_marks"],
)
def test_same_picture_as_the_program(tmp_path, hnddc_program, program_environment, indices, padded):
    prefix = str(tmp_path / "Proj_")
    for index in indices:
        name(prefix, index).write_bytes(hnd_bytes(projection(index), b"\0\1" if index in padded else b""))
    written, told = program_picture(hnddc_program, program_environment, prefix, tmp_path / "series.png")
    assert ("bytes after their stream" in told) == bool(padded)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", hnddc.BytesAfterStreamWarning)
        images, found = hnddc.read_series(prefix, ndets=NDETS, nslices=NSLICES, strict=False, return_indices=True)
    drawn = hnddc.picture(images, found, [int(i) in padded for i in found])
    assert drawn.dtype == np.uint8
    np.testing.assert_array_equal(drawn, written)


def test_defaults_and_no_views():
    views = np.stack([projection(i) for i in range(3)])
    assert np.array_equal(hnddc.picture(views), hnddc.picture(views, [0, 1, 2], [False] * 3))
    assert not np.array_equal(hnddc.picture(views), hnddc.picture(views, marked=[False, True, False]))
    # Any unsigned pixels, and no views at all: a caption alone.
    assert np.array_equal(hnddc.picture(views.astype(np.uint16) // 2), hnddc.picture(views // 2))
    empty = hnddc.picture(np.zeros((0, NSLICES, NDETS), np.uint32))
    assert empty.shape[0] < 40 and empty.any()


@pytest.mark.parametrize(
    "images, indices, marked, error",
    [
        (np.zeros((4, 3), np.uint32), None, None, ValueError),
        (np.zeros((2, 4, 3), np.int32), None, None, TypeError),
        (np.zeros((2, 4, 3), np.uint32), [0], None, ValueError),
        (np.zeros((2, 4, 3), np.uint32), None, [True], ValueError),
        (np.zeros((2, 4, 3), np.uint32), [0, 2**31], None, ValueError),
        (np.zeros((2, 4, 3), np.uint32), [0, 1.5], None, TypeError),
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
    line_x, repeat = 8 + 4 * cell_w + 3 * 8 + 16 + 8, -(-256 // 30)
    for view in range(30):
        if view != 12:
            rows = slice(8 + view * repeat, 8 + (view + 1) * repeat)
            np.testing.assert_array_equal(damaged[rows, line_x:-8], sound[rows, line_x:-8],
                                          err_msg=f"the line of view {view}")
