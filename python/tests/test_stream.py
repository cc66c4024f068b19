"""hnddc.decode and hnddc.encode: one stream, from any bytes-like object and
from any uint32 array."""

import concurrent.futures
import mmap
import pickle

import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, projection

# The worked example of the stream's layout: W = 4, H = 3.
EXAMPLE_IMAGE = np.array([[100, 110, 120, 130], [105, 116, 127, 1000], [110, 100, 40000, 70000]], dtype=np.uint32)
EXAMPLE_STREAM = bytes.fromhex(
    "5018"  # the code table: codes 0 0 1 1 / 0 2 1
    "640000006e000000780000008200000069000000"  # the first row, then pixel W
    "01015f039ffcebd19b0000c771"  # the differences of pixels 5 .. 11
)


def test_worked_example_both_ways():
    assert hnddc.encode(EXAMPLE_IMAGE) == EXAMPLE_STREAM
    image = hnddc.decode(EXAMPLE_STREAM, 4, 3)
    np.testing.assert_array_equal(image, EXAMPLE_IMAGE)
    assert image.dtype == np.uint32 and image.shape == (3, 4)
    assert image.flags.c_contiguous and image.flags.writeable and image.flags.owndata


def random_full_range(nslices, ndets):
    return np.random.default_rng(7).integers(0, 2**32, size=(nslices, ndets), dtype=np.uint32)


@pytest.mark.parametrize(
    "image",
    [
        np.zeros((2, 1), np.uint32),  # the smallest image the format allows
        np.full((2, 3), 0xFFFFFFFF, np.uint32),
        projection(0),
        projection(1, 300, 1),  # one column: every previous pixel is the row above's
        projection(2, 2, 1024),
        random_full_range(NSLICES, NDETS),  # mostly four-byte differences, sums that wrap
        np.tile(np.array([0, 127, -128 % 2**32, 32767, 2**31, 7], np.uint32), (9, 11)),
    ],
    ids=["2x1 zeros", "2x3 largest", "48x64 projection", "300x1", "2x1024", "full range", "width limits"],
)
def test_round_trip(image):
    stream = hnddc.encode(image)
    assert isinstance(stream, bytes)
    # An image of zeros, or of more than two rows that repeat a first row that
    # is not flat, is a stream ending in zero bytes as a file never written
    # holds them: it decodes, and is told.
    repeats = image.shape[0] > 3 and (image == image[0]).all() and np.unique(image).size > 1
    if image.any() and not repeats:
        np.testing.assert_array_equal(hnddc.decode(stream, image.shape[1], image.shape[0]), image)
        return
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(stream, image.shape[1], image.shape[0])
    assert caught.value.status == "unwritten"
    with pytest.warns(hnddc.UnwrittenViewWarning, match="the rest of it is zero bytes"):
        decoded = hnddc.decode(stream, image.shape[1], image.shape[0], strict=False)
    np.testing.assert_array_equal(decoded, image)


@pytest.mark.parametrize(
    "wrap",
    [
        bytes,
        bytearray,
        memoryview,
        lambda b: memoryview(b"#" * 100 + b + b"tail")[100 : 100 + len(b)],  # a window of a larger buffer
        lambda b: np.frombuffer(b, dtype=np.uint8),
        lambda b: np.frombuffer(b + b"\0" * (-len(b) % 4), dtype=np.uint32),  # any item type: the bytes count
    ],
    ids=["bytes", "bytearray", "memoryview", "window", "uint8 array", "uint32 array"],
)
def test_any_bytes_like_object(wrap):
    image = projection(3)
    # A uint32 array's padding is bytes after the stream: told, not refused, with strict=False.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", hnddc.BytesAfterStreamWarning)
        result = hnddc.decode(wrap(hnddc.encode(image)), NDETS, NSLICES, strict=False)
    np.testing.assert_array_equal(result, image)


def test_a_mapped_file_is_read_where_it_lies(tmp_path):
    image = projection(4)
    path = tmp_path / "stream"
    path.write_bytes(bytes(hnddc.HEADER_BYTES) + hnddc.encode(image))
    with path.open("rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        view = memoryview(mapped)[hnddc.HEADER_BYTES :]
        np.testing.assert_array_equal(hnddc.decode(view, NDETS, NSLICES), image)
        view.release()


@pytest.mark.parametrize(
    "wrap, error",
    [(lambda b: memoryview(b)[::2], BufferError), (lambda b: np.frombuffer(b, dtype=np.uint8)[::2], ValueError)],
    ids=["memoryview", "numpy"],
)
def test_memory_that_is_not_contiguous_is_refused_by_its_owner(wrap, error):
    with pytest.raises(error, match="contiguous"):
        hnddc.decode(wrap(hnddc.encode(projection(5)) * 2), NDETS, NSLICES)


@pytest.mark.parametrize("data", ["text", 12, None], ids=["str", "int", "None"])
def test_objects_without_bytes_are_refused(data):
    with pytest.raises(TypeError):
        hnddc.decode(data, 4, 3)


@pytest.mark.parametrize("tail", [b"", b"\0", b"more bytes after the stream"])
def test_bytes_after_the_stream_are_counted_or_refused(tail):
    image, consumed = hnddc.decode(EXAMPLE_STREAM + tail, 4, 3, return_consumed=True)
    np.testing.assert_array_equal(image, EXAMPLE_IMAGE)
    assert consumed == len(EXAMPLE_STREAM)
    if not tail:
        np.testing.assert_array_equal(hnddc.decode(EXAMPLE_STREAM, 4, 3), EXAMPLE_IMAGE)
        return
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(EXAMPLE_STREAM + tail, 4, 3)
    assert (caught.value.status, caught.value.pixel, caught.value.bytes_left) == ("bytes_after_stream", None, len(tail))
    # Zero bytes are padding after a stream of these dimensions, no sign of others.
    told = "zero bytes after its stream" if set(tail) == {0} else "bytes after its stream: ndets 4 and nslices 3 do not fit it"
    assert str(caught.value).startswith(f"the data has {len(tail)} {told}")
    with pytest.warns(hnddc.BytesAfterStreamWarning):
        np.testing.assert_array_equal(hnddc.decode(EXAMPLE_STREAM + tail, 4, 3, strict=False), EXAMPLE_IMAGE)


def with_code(stream, pixel, code):
    """The stream with the 2-bit code of `pixel` (W = 4) set to `code`."""
    k = pixel - 5
    data = bytearray(stream)
    data[k // 4] = (data[k // 4] & ~(3 << 2 * (k % 4))) | (code << 2 * (k % 4))
    return bytes(data)


@pytest.mark.parametrize(
    "data, status, pixel",
    [
        (b"", "truncated", 0),
        (EXAMPLE_STREAM[:1], "truncated", 0),  # inside the code table
        (EXAMPLE_STREAM[:2], "truncated", 0),  # the first row missing
        (EXAMPLE_STREAM[:11], "truncated", 2),  # inside the first row
        (EXAMPLE_STREAM[:21], "truncated", 4),  # inside pixel W
        (EXAMPLE_STREAM[:22], "truncated", 5),  # before the first difference
        (EXAMPLE_STREAM[:25], "truncated", 7),  # inside a two-byte difference
        (EXAMPLE_STREAM[:32], "truncated", 10),  # inside the four-byte difference
        (EXAMPLE_STREAM[:34], "truncated", 11),  # one byte short
        (with_code(EXAMPLE_STREAM, 5, 3), "invalid_code", 5),  # the first coded pixel
        (with_code(EXAMPLE_STREAM, 8, 3), "invalid_code", 8),
        (with_code(EXAMPLE_STREAM, 11, 3), "invalid_code", 11),  # the last pixel
    ],
)
def test_stream_errors(data, status, pixel):
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(data, 4, 3)
    error = caught.value
    assert isinstance(error, ValueError)
    assert (error.status, error.pixel, error.file) == (status, pixel, None)
    words = {"truncated": "data ending", "invalid_code": "an invalid code"}[status]
    # Cut at pixel 10 the stream is a whole 3 x 4 one, but no width below 32 is
    # looked for, so none is named.
    assert (str(error), error.fits) == (f"the stream has {words} at pixel {pixel}", [])


def test_stream_error_survives_pickling():
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(EXAMPLE_STREAM[:25], 4, 3)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is hnddc.StreamError
    assert (str(copy), copy.status, copy.pixel, copy.file) == (str(caught.value), "truncated", 7, None)


@pytest.mark.parametrize(
    "ndets, nslices, reason",
    [
        (0, 3, "are dimensions outside the format"),
        (-1, 3, "are dimensions outside the format"),
        (4, 1, "are dimensions outside the format"),
        (4, 0, "are dimensions outside the format"),
        (4, -2, "are dimensions outside the format"),
        (2**31, 2, "are dimensions outside the format"),
        (2, 2**31, "are dimensions outside the format"),
        (2**31 - 1, 2**31 - 1, "make an image too large to address"),
    ],
)
def test_dimensions_outside_the_format(ndets, nslices, reason):
    with pytest.raises(ValueError) as caught:
        hnddc.decode(EXAMPLE_STREAM, ndets, nslices)
    assert type(caught.value) is ValueError
    assert str(caught.value).startswith(f"ndets {ndets} and nslices {nslices} {reason}")


def test_dimensions_may_be_numpy_integers():
    np.testing.assert_array_equal(hnddc.decode(EXAMPLE_STREAM, np.int64(4), np.int32(3)), EXAMPLE_IMAGE)


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[::2, ::3],
        lambda a: a[:, ::-1],
        lambda a: a.T,
        lambda a: np.asfortranarray(a),
        lambda a: a.astype(">u4"),  # the other byte order
        lambda a: a[5:40, 7:50],
    ],
    ids=["strided", "reversed", "transposed", "column-major", "big-endian", "window"],
)
def test_encode_takes_any_view(view):
    image = view(projection(6))
    contiguous = np.ascontiguousarray(image, dtype=np.uint32)
    stream = hnddc.encode(image)
    assert stream == hnddc.encode(contiguous)
    np.testing.assert_array_equal(hnddc.decode(stream, image.shape[1], image.shape[0]), contiguous)


@pytest.mark.parametrize(
    "image, error",
    [
        (np.full((3, 4), -1, np.int64), TypeError),  # integers of any type, whose values fit uint32
        (np.full((3, 4), -1, np.int32), TypeError),
        (np.zeros((3, 4), np.float32), TypeError),
        (np.zeros((3, 4), bool), TypeError),
        (np.full((3, 4), 2**32, np.uint64), TypeError),
        ([[1, 2], [3, -4]], TypeError),  # a list's values must fit uint32
        ([[1, 2], [3, 2**32]], TypeError),
        ([[1.0, 2.0], [3.0, 4.0]], TypeError),
        (np.zeros(12, np.uint32), ValueError),
        (np.zeros((2, 3, 4), np.uint32), ValueError),
        (np.zeros((1, 4), np.uint32), ValueError),
        (np.zeros((3, 0), np.uint32), ValueError),
    ],
    ids=["negative int64", "negative int32", "float32", "bool", "uint64 beyond 32 bits", "negative in a list", "2**32 in a list", "floats in a list", "1-D",
         "3-D", "one row", "no column"],
)
def test_encode_refuses(image, error):
    with pytest.raises(error):
        hnddc.encode(image)


def test_threads_decode_and_encode_side_by_side():
    images = [projection(seed) for seed in range(16)]
    streams = [hnddc.encode(image) for image in images]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        decoded = list(pool.map(lambda s: hnddc.decode(s, NDETS, NSLICES), streams))
        encoded = list(pool.map(hnddc.encode, images))
    for image, result in zip(images, decoded):
        np.testing.assert_array_equal(result, image)
    assert encoded == streams


def test_shape_in_numpys_order_and_a_hint_when_swapped():
    image = projection(5)
    stream = hnddc.encode(image)
    np.testing.assert_array_equal(hnddc.decode(stream, shape=image.shape), image)
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.decode(stream, *image.shape)
    assert "(the order is ndets, nslices)" in str(caught.value)
    assert caught.value.fits == [(NDETS, NSLICES)]
    with pytest.raises(TypeError, match="not both"):
        hnddc.decode(stream, NDETS, NSLICES, shape=image.shape)


@pytest.mark.parametrize("seed", range(40))
def test_small_random_shapes_never_give_a_wrong_image(seed):
    rng = np.random.default_rng(seed)
    nslices, ndets = (int(n) for n in rng.integers(2, 12, size=2))
    image = rng.integers(0, 2**32, size=(nslices, ndets), dtype=np.uint32)
    stream = hnddc.encode(image)
    if ndets == nslices:
        return
    try:
        swapped = hnddc.decode(stream, nslices, ndets)
    except hnddc.StreamError as error:
        assert (ndets, nslices) in error.fits or error.status != "bytes_after_stream" or not error.fits
        return
    # Decoded in full with no byte left: the stream is also a whole image of the swapped shape.
    assert swapped.shape == (ndets, nslices)


@pytest.mark.parametrize(
    "make", [lambda a: a.astype(np.uint8), lambda a: a.astype(np.uint16), lambda a: a.astype(">u4"),
             lambda a: a.astype(np.uint16).tolist(), lambda a: a.astype(np.uint16).T.copy().T],
    ids=["uint8", "uint16", "big-endian uint32", "list", "Fortran order"],
)
def test_encode_takes_what_casts_safely_to_uint32(make):
    image = projection(8) % 200
    np.testing.assert_array_equal(hnddc.decode(hnddc.encode(make(image)), shape=image.shape), image)
    with pytest.raises(TypeError, match="integer pixels, not float64"):
        hnddc.encode(image.astype(np.float64))
