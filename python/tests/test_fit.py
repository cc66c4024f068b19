"""The dimensions of the streams: found where they are left out, refused as
the program's -fit refuses them where none stands out, and named beside
the error where the ones given do not fit."""

import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, name, projection


def test_swapped_dimensions_raise_and_name_the_ones_that_fit(series):
    prefix, images = series(3)
    # Given swapped, the stream does not fit: an error, never a garbage array.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(hnddc.StreamError) as caught:
            hnddc.read_series(prefix, None, NSLICES, NDETS)
    assert caught.value.fits == [(NDETS, NSLICES)]
    assert str(caught.value).endswith(f"; ndets {NDETS} and nslices {NSLICES} fit it (the order is ndets, nslices)")
    np.testing.assert_array_equal(hnddc.read_series(prefix, None, NDETS, NSLICES), np.stack(images))


def test_dimensions_left_out_are_found_from_the_streams(tmp_path, series):
    prefix, images = series(5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(hnddc.read_series(prefix), np.stack(images))
        np.testing.assert_array_equal(hnddc.read_series(prefix, nslices=NSLICES), np.stack(images))
        np.testing.assert_array_equal(hnddc.read(name(prefix, 2)), images[2])
        np.testing.assert_array_equal(hnddc.read_series([name(prefix, 3), name(prefix, 1)]), np.stack([images[3], images[1]]))
        assert hnddc.convert_series(prefix, out=None) == (5, str(name(prefix, 4)) + "dc")
    assert name(prefix, 0).with_suffix(".hnddc").read_bytes() == images[0].astype("<u4").tobytes()
    fits = hnddc.fit_dimensions(name(prefix, 0))
    assert fits[0] == (NDETS, NSLICES) and fits == hnddc.fit_dimensions(hnd_bytes(images[0])[hnddc.HEADER_BYTES:])


def test_dimensions_that_cannot_be_found_are_refused_as_fit_refuses_them(tmp_path):
    flat = tmp_path / "Proj_00000.hnd"
    flat.write_bytes(hnd_bytes(np.full((NSLICES, NDETS), 7, np.uint32)))
    with pytest.raises(hnddc.FitError) as caught:
        hnddc.read(flat)
    assert caught.value.file == str(flat) and (NDETS, NSLICES) in caught.value.fits
    assert str(caught.value).startswith(f"File: {flat} fits ") and str(caught.value).endswith(
        " exactly and not one of them clearly: the image is flat under each; give ndets and nslices"
    )
    for call in (lambda: hnddc.read_series(tmp_path / "Proj_"), lambda: hnddc.read_series([flat])):
        with pytest.raises(hnddc.FitError):
            call()
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(tmp_path / "Proj_")
    assert caught.value.kind == "not_fitted" and not list(tmp_path.glob("*.hnddc"))


def test_given_dimensions_that_do_not_fit_name_those_that_do(series):
    prefix, _ = series(2)
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read(name(prefix, 0), NDETS - 1, NSLICES)
    assert (NDETS, NSLICES) in caught.value.fits
    assert f"ndets {NDETS} and nslices {NSLICES}" in str(caught.value)
    assert "the order is" not in str(caught.value)


def sinogram_views(series, count=3):
    """Views of 256 x 8 whose last detector bins are 0, as in a sinogram:
    under a width one pixel less their zero bytes fall after the stream."""
    prefix, images = series(0)
    for index in range(count):
        image = projection(index, nslices=8, ndets=256)
        image[:, -32:] = 0
        name(prefix, index).write_bytes(hnd_bytes(image))
        images.append(image)
    return prefix, images


def test_a_width_one_pixel_wrong_is_told_as_that_never_as_unwritten(series):
    prefix, images = sinogram_views(series)
    for call in (lambda **k: hnddc.read_series(prefix, ndets=255, nslices=8, **k),
                 lambda **k: hnddc.read(name(prefix, 0), 255, 8, **k)):
        with pytest.raises(hnddc.StreamError) as caught:
            call()
        assert (caught.value.status, caught.value.fits) == ("bytes_after_stream", [(256, 8)])
        assert "unwritten" not in str(caught.value)
        assert str(caught.value).endswith("ndets 255 and nslices 8 do not fit it; ndets 256 and nslices 8 fit it")
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            call(strict=False)
        assert [w.category for w in told] == [hnddc.BytesAfterStreamWarning]
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read_series(prefix, shape=(8, 255))
    assert str(caught.value).endswith("shape=(8, 255) does not fit it; shape=(8, 256) fits it")
    np.testing.assert_array_equal(hnddc.read_series(prefix), np.stack(images))


def test_too_small_names_the_pairs_that_fit(series):
    prefix, _ = sinogram_views(series, 1)
    words = f"File: {name(prefix, 0)} has filesize {name(prefix, 0).stat().st_size} too small for 1024 ndets and 768 nslices"
    for call, hint in ((lambda: hnddc.read_series(prefix, None, 1024, 768), "; ndets 256 and nslices 8 fit it"),
                       (lambda: hnddc.read(name(prefix, 0), shape=(768, 1024)), "; shape=(8, 256) fits it")):
        with pytest.raises(ValueError) as caught:
            call()
        assert (str(caught.value), caught.value.fits, caught.value.file) == (words + hint, [(256, 8)], str(name(prefix, 0)))


def test_a_strict_conversion_names_the_pair_that_fits(series):
    prefix, _ = sinogram_views(series, 2)
    with pytest.raises(hnddc.StreamError) as read:
        hnddc.read_series(prefix, ndets=255, nslices=8)
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(prefix, ndets=255, nslices=8)
    assert (caught.value.kind, caught.value.fits, caught.value.file) == ("bytes_after_stream", [(256, 8)], read.value.file)
    assert str(caught.value) == caught.value.line == str(read.value)


def test_views_cut_short_first_are_outvoted_by_the_views_after_them(tmp_path):
    # Views 0 and 1 cut short, the rest good: more views are read, the pair
    # most of them fit is taken, and the first cut view fails at it.
    prefix = str(tmp_path / "Proj_")
    images = [projection(i) for i in range(12)]
    for i, image in enumerate(images):
        data = hnd_bytes(image)
        name(prefix, i).write_bytes(data[: len(data) * 6 // 10] if i < 2 else data)
    with pytest.raises(ValueError) as caught:
        hnddc.read_series(prefix)
    assert not isinstance(caught.value, hnddc.FitError)
    assert str(caught.value) == (f"File: {name(prefix, 0)} has filesize {name(prefix, 0).stat().st_size} "
                                 f"too small for {NDETS} ndets and {NSLICES} nslices")
    names = [name(prefix, i) for i in range(12)]
    np.testing.assert_array_equal(hnddc.read_series(names[2:]), np.stack(images[2:]))
    # Two cut and two good are all there is to read: refused as before.
    with pytest.raises(hnddc.FitError) as caught:
        hnddc.read_series(names[:4])
    assert (NDETS, NSLICES) not in caught.value.fits
