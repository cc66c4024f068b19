"""What a lab user reaches for beside the images: the header bytes, part of
the rows, a file object, numpy's integers, fits in numpy's order, integer
arrays to encode, a Dask array chunked as Dask chunks, a package that shows
its own names; and the install of the Python guide and the cluster of the
chapter on many series as they stand."""

import io
import operator
import pathlib
import pickle
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, name, projection

DOC = pathlib.Path(__file__).resolve().parents[2] / "doc"


def header_of(index):
    """A header a lab would recognise as its own: distinct bytes for each view."""
    return np.random.default_rng(1000 + index).integers(0, 256, hnddc.HEADER_BYTES, dtype=np.uint8)


@pytest.fixture
def labelled(tmp_path):
    """A series of `count` views, each with a header of its own: (prefix,
    images, headers)."""

    def make(count):
        prefix = str(tmp_path / "Proj_")
        images = [projection(index) for index in range(count)]
        headers = [header_of(index) for index in range(count)]
        for index, (image, header) in enumerate(zip(images, headers)):
            name(prefix, index).write_bytes(header.tobytes() + hnddc.encode(image))
        return prefix, images, np.stack(headers)

    return make


# Headers: from the same read as the image.


def test_read_gives_the_header_on_request(labelled):
    prefix, images, headers = labelled(1)
    image, header = hnddc.read(name(prefix, 0), NDETS, NSLICES, return_header=True)
    np.testing.assert_array_equal(image, images[0])
    assert header.dtype == np.uint8 and header.shape == (hnddc.HEADER_BYTES,)
    np.testing.assert_array_equal(header, headers[0])
    # Found dimensions and a header together.
    np.testing.assert_array_equal(hnddc.read(name(prefix, 0), return_header=True)[1], headers[0])


@pytest.mark.parametrize(
    "indices, headers, length",
    [(False, True, 2), (True, True, 3), (True, False, 2), (False, False, None)],
    ids=["headers", "indices and headers", "indices", "images alone"],
)
def test_read_series_gives_the_headers_on_request(labelled, indices, headers, length):
    prefix, images, expected = labelled(5)
    result = hnddc.read_series(prefix, None, NDETS, NSLICES, return_indices=indices, return_headers=headers, threads=2)
    if length is None:
        np.testing.assert_array_equal(result, np.stack(images))
        return
    assert len(result) == length
    np.testing.assert_array_equal(result[0], np.stack(images))
    if indices:
        assert result[1] == list(range(5))
    if headers:
        assert result[-1].shape == (5, hnddc.HEADER_BYTES) and result[-1].dtype == np.uint8
        np.testing.assert_array_equal(result[-1], expected)


def test_a_list_of_files_gives_its_headers(labelled):
    prefix, images, expected = labelled(3)
    files = [name(prefix, index) for index in (2, 0, 1)]
    result, headers = hnddc.read_series(files, ndets=NDETS, nslices=NSLICES, return_headers=True)
    np.testing.assert_array_equal(headers, expected[[2, 0, 1]])
    np.testing.assert_array_equal(result, np.stack(images)[[2, 0, 1]])


def test_a_file_of_exactly_the_threshold_gives_its_first_bytes_as_header(tmp_path):
    path = tmp_path / "same.hnd"
    path.write_bytes(bytes(range(256)) * 4 + bytes(NDETS * NSLICES))
    with pytest.warns(hnddc.SameSizeWarning), pytest.raises(hnddc.StreamError):
        hnddc.read(path, NDETS, NSLICES, return_header=True)


# rows=: the first rows, or a slice, decoded only as far as it reaches.

ROWS = [5, 1, NSLICES, slice(3, 10), slice(-10, -5), slice(None, None, -3), slice(10, 2, -1), slice(7, 7),
        slice(0, NSLICES, 7), slice(None, 2)]
ROW_IDS = ["first 5", "first 1", "all", "3:10", "-10:-5", "::-3", "10:2:-1", "empty", "::7", ":2"]


def kept(image, rows):
    return image[:rows] if isinstance(rows, int) else image[rows]


@pytest.mark.parametrize("rows", ROWS, ids=ROW_IDS)
def test_rows_of_a_stream_a_file_and_a_series(series, rows):
    prefix, images = series(3)
    stream = hnddc.encode(images[0])
    np.testing.assert_array_equal(hnddc.decode(stream, NDETS, NSLICES, rows=rows), kept(images[0], rows))
    np.testing.assert_array_equal(hnddc.read(name(prefix, 1), rows=np.int64(rows) if isinstance(rows, int) else rows),
                                  kept(images[1], rows))
    result = hnddc.read_series(prefix, None, NDETS, NSLICES, rows=rows, threads=2)
    np.testing.assert_array_equal(result, np.stack([kept(image, rows) for image in images]))
    out = np.empty_like(result)
    assert hnddc.read_series(prefix, None, NDETS, NSLICES, rows=rows, out=out) is out
    np.testing.assert_array_equal(out, result)


def test_the_first_rows_need_only_their_part_of_the_stream():
    image = projection(3)
    stream = hnddc.encode(image)
    head = hnddc.encode(image[:6])
    table = (NSLICES - 1) * NDETS + 2 >> 2
    # The first 6 rows take the start of the code table and the first bytes
    # after the whole table: the rest of the stream may be missing.
    own_table = 5 * NDETS + 2 >> 2
    needed = table + len(head) - own_table
    np.testing.assert_array_equal(hnddc.decode(stream[:needed], NDETS, NSLICES, rows=6), image[:6])
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(stream[: needed - 1], NDETS, NSLICES, rows=6)
    assert caught.value.status == "truncated" and caught.value.pixel < 6 * NDETS


def test_a_partial_read_checks_what_it_decodes_and_not_the_tail(tmp_path):
    image = projection(4)
    stream = hnddc.encode(image)
    # Bytes after the stream, and zero bytes to the end: the tail checks are
    # not made for the first rows.
    for tail in (b"\1\2\3", bytes(64)):
        path = tmp_path / "tail.hnd"
        path.write_bytes(hnd_bytes(image, tail))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            np.testing.assert_array_equal(hnddc.read(path, NDETS, NSLICES, rows=10), image[:10])
            np.testing.assert_array_equal(hnddc.decode(stream + tail, NDETS, NSLICES, rows=10), image[:10])
        with pytest.raises(hnddc.StreamError):
            hnddc.read(path, NDETS, NSLICES)
    # A code 3 among the first rows' codes is an error all the same.
    damaged = bytearray(stream)
    damaged[0] = 0xFF
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(bytes(damaged), NDETS, NSLICES, rows=2)
    assert caught.value.status == "invalid_code"
    # The size rules still hold.
    (tmp_path / "short.hnd").write_bytes(hnd_bytes(image)[:2000])
    with pytest.raises(ValueError, match="too small|smaller"):
        hnddc.read(tmp_path / "short.hnd", NDETS, NSLICES, rows=1)


@pytest.mark.parametrize(
    "rows, error, message",
    [(0, ValueError, "rows is 0; it must be from 1 to 48, the image's nslices"),
     (NSLICES + 1, ValueError, "rows is 49; it must be from 1 to 48, the image's nslices"),
     (-1, ValueError, "rows is -1"), (2.0, TypeError, "rows must be an integer, not float"),
     (True, TypeError, "rows must be an integer, not bool"), (slice(0, 4, 0), ValueError, "slice step cannot be zero")],
    ids=["0", "beyond", "negative", "float", "bool", "step 0"],
)
def test_rows_refused(series, rows, error, message):
    prefix, images = series(1)
    for call in (lambda: hnddc.decode(hnddc.encode(images[0]), NDETS, NSLICES, rows=rows),
                 lambda: hnddc.read(name(prefix, 0), NDETS, NSLICES, rows=rows),
                 lambda: hnddc.read_series(prefix, None, NDETS, NSLICES, rows=rows)):
        with pytest.raises(error, match=re.escape(message)):
            call()


# A binary file object.


@pytest.mark.parametrize("dimensions", [{"ndets": NDETS, "nslices": NSLICES}, {"shape": (NSLICES, NDETS)}, {}],
                         ids=["given", "shape", "found"])
def test_read_from_a_binary_file_object(labelled, dimensions):
    prefix, images, headers = labelled(1)
    with open(name(prefix, 0), "rb") as file:
        image, header = hnddc.read(file, **dimensions, return_header=True)
    np.testing.assert_array_equal(image, images[0])
    np.testing.assert_array_equal(header, headers[0])
    held = io.BytesIO(name(prefix, 0).read_bytes())
    np.testing.assert_array_equal(hnddc.read(held, **dimensions, rows=3), images[0][:3])


def test_a_file_object_names_itself_in_errors(tmp_path):
    path = tmp_path / "tail.hnd"
    path.write_bytes(hnd_bytes(projection(1), b"\0\1"))
    with open(path, "rb") as file, pytest.raises(hnddc.StreamError) as caught:
        hnddc.read(file, NDETS, NSLICES)
    assert caught.value.file == str(path) and caught.value.bytes_left == 2
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read(io.BytesIO(path.read_bytes()), NDETS, NSLICES)
    assert caught.value.file == "<BytesIO>"
    with pytest.raises(ValueError, match="<BytesIO>"):
        hnddc.read(io.BytesIO(b"\0" * 100), NDETS, NSLICES)
    with open(path) as text, pytest.raises(TypeError, match="binary mode"):
        hnddc.read(text, NDETS, NSLICES)


@pytest.mark.parametrize("function", [lambda data: hnddc.decode(data, NDETS, NSLICES), hnddc.fit_dimensions],
                         ids=["decode", "fit_dimensions"])
def test_a_file_object_where_bytes_go_is_a_clear_type_error(function):
    with pytest.raises(TypeError, match=r"^data must be a bytes-like object .*not BytesIO; .*hnddc\.read\(file\)"):
        function(io.BytesIO(hnddc.encode(projection(2))))


# Fits as named pairs, shape in numpy's order.


def test_fits_are_named_pairs_with_numpys_shape(series):
    prefix, images = series(2)
    fits = hnddc.fit_dimensions(name(prefix, 0))
    assert isinstance(fits[0], hnddc.Fit) and fits[0] == (NDETS, NSLICES)
    assert (fits[0].ndets, fits[0].nslices, fits[0].shape) == (NDETS, NSLICES, (NSLICES, NDETS))
    np.testing.assert_array_equal(hnddc.read_series(prefix, shape=fits[0].shape), np.stack(images))
    assert hnddc.fit_dimensions(hnddc.encode(images[0]))[0].shape == images[0].shape
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read_series(prefix, shape=(NDETS, NSLICES))
    assert [f.shape for f in caught.value.fits] == [(NSLICES, NDETS)]
    # Sent to another process, the pairs stay named.
    again = pickle.loads(pickle.dumps(caught.value))
    assert again.fits[0].shape == (NSLICES, NDETS)


def test_a_fit_error_gives_named_pairs(tmp_path):
    flat = np.full((NSLICES, NDETS), 1000, np.uint32)
    (tmp_path / "Proj_00000.hnd").write_bytes(hnd_bytes(flat))
    with pytest.raises(hnddc.FitError) as caught:
        hnddc.read_series(str(tmp_path / "Proj_"))
    assert caught.value.fits and all(isinstance(f, hnddc.Fit) for f in caught.value.fits)
    assert all(f.shape == (f.nslices, f.ndets) for f in caught.value.fits)


# numpy's integers wherever an integer goes; integer arrays to encode.


@pytest.mark.parametrize("kind", [np.int64, np.int32, np.uint16, np.intp])
def test_numpy_integers_everywhere(series, kind):
    prefix, images = series(3)
    result, indices = hnddc.read_series(prefix, kind(3), kind(NDETS), kind(NSLICES), kind(0), threads=kind(2),
                                        return_indices=True)
    np.testing.assert_array_equal(result, np.stack(images))
    assert hnddc.series_files(prefix, kind(2), first=kind(1)) == [(i, str(name(prefix, i))) for i in (1, 2)]
    np.testing.assert_array_equal(hnddc.read(name(prefix, 0), shape=(kind(NSLICES), kind(NDETS)), rows=kind(4)),
                                  images[0][:4])


@pytest.mark.parametrize("kind", [np.int8, np.int16, np.int32, np.int64, np.uint64, np.intp])
def test_encode_casts_any_integer_array_whose_values_fit(kind):
    image = projection(6) % 100
    np.testing.assert_array_equal(hnddc.decode(hnddc.encode(image.astype(kind)), shape=image.shape), image)


@pytest.mark.parametrize(
    "value, kind, message",
    [(-3, np.int64, "image holds -3 at (2, 5), outside uint32"), (2**32, np.int64, "image holds 4294967296 at (2, 5)"),
     (2**40, np.uint64, "image holds 1099511627776 at (2, 5)"), (-1, np.int8, "image holds -1 at (2, 5)")],
    ids=["negative", "2**32", "uint64", "int8"],
)
def test_encode_names_the_first_value_that_does_not_fit(value, kind, message):
    image = np.zeros((NSLICES, NDETS), kind)
    image[2, 5] = value
    image[7, 1] = value
    with pytest.raises(TypeError, match=re.escape(message)):
        hnddc.encode(image)


# The package shows its own names.


def test_dir_shows_the_public_names_alone():
    shown = [n for n in dir(hnddc) if n != "dask"]
    assert shown == sorted(hnddc.__all__)
    for leaked in ("Any", "Literal", "Sequence", "Union", "np", "npt", "operator", "os", "overload", "pathlib",
                   "annotations"):
        assert leaked not in dir(hnddc)


def test_status_and_kind_docs_name_every_value():
    stub = (pathlib.Path(hnddc.__file__).with_name("_hnddc.pyi")).read_text()
    assert '"unwritten"' in hnddc.StreamError.__doc__ and '"unwritten"' in hnddc.ConversionError.__doc__
    assert '"not_fitted"' in hnddc.ConversionError.__doc__
    status = stub[stub.index("status: str | None"):stub.index("pixel: int | None")]
    kind = stub[stub.index("kind: str | None"):stub.index("errno: int | None")]
    assert '"unwritten"' in status and '"unwritten"' in kind and '"not_fitted"' in kind


# The Python guide's install and the cluster of many series, as they stand.


def python_section():
    return (DOC / "python.md").read_text()


def test_the_python_guide_starts_with_an_install_that_explains_itself():
    section = python_section()
    first_block = re.search(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S).group(2)
    assert "--system-site-packages" in first_block
    assert "pip install --no-index --no-build-isolation ." in first_block
    for package in ("python3-numpy", "python3-wheel", "pybind11-dev", "cmake", "ninja-build"):
        assert package in first_block, package
    assert "bdist_wheel" in section and "isolated environment" in section


def test_the_cluster_starts_no_fixed_dashboard():
    text = (DOC / "many-series.md").read_text()
    assert "dashboard_address=None" not in text


@pytest.mark.parametrize(
    "value, accepted",
    [(np.int64(3), 3), (np.uint8(3), 3), (np.float32(3.7), None), (3.0, None), (True, None), (np.True_, None),
     ("3", None)],
    ids=["int64", "uint8", "float32", "float", "True", "numpy True", "str"],
)
@pytest.mark.parametrize("argument", ["nviews", "ndets", "first", "threads"])
def test_integers_as_operator_index_takes_them(series, value, argument, accepted):
    prefix, images = series(4, nslices=3, ndets=3)
    arguments = {"nviews": None, "ndets": 3, "nslices": 3, "first": 0, "threads": None, argument: value}
    if accepted is None:
        with pytest.raises(TypeError) as caught:
            hnddc.read_series(prefix, **arguments)
        kind = "bool" if isinstance(value, (bool, np.bool_)) else type(value).__name__
        assert str(caught.value) == f"{argument} must be an integer, not {kind}"
        return
    result = hnddc.read_series(prefix, **arguments)
    assert len(result) == (3 if argument == "nviews" else 1 if argument == "first" else 4)
    assert operator.index(value) == accepted
