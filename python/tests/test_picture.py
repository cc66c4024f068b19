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
