"""One row for each fault the first users found, tried as a numpy user would:
each shows the behaviour that replaced it."""

import operator
import os
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, name, projection


def test_1_wrong_dimensions_raise_and_name_the_ones_that_fit(series):
    prefix, images = series(3)
    # Given swapped, the stream does not fit: an error, never a garbage array.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(hnddc.StreamError) as caught:
            hnddc.read_series(prefix, None, NSLICES, NDETS)
    assert caught.value.fits == [(NDETS, NSLICES)]
    assert str(caught.value).endswith(f"; ndets {NDETS} and nslices {NSLICES} fit it (the order is ndets, nslices)")
    np.testing.assert_array_equal(hnddc.read_series(prefix, None, NDETS, NSLICES), np.stack(images))


def test_1_an_error_reaches_a_dask_client_as_the_same_exception(series):
    distributed = pytest.importorskip("distributed")
    prefix, _ = series(2)
    with distributed.LocalCluster(n_workers=1, processes=False, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            future = client.submit(hnddc.read_series, prefix, None, NSLICES, NDETS, pure=False)
            with pytest.raises(hnddc.StreamError):
                future.result()


def test_2_the_indices_of_a_series_with_a_gap(series):
    found = [*range(10), *range(15, 30)]
    prefix, images = series(found)
    with pytest.warns(hnddc.GapWarning) as told:
        result = hnddc.read_series(prefix, None, NDETS, NSLICES)
    assert str(told[0].message) == (
        f"the scan bridged 1 gap, 5 missing indices: the first, indices 10 to 14, puts {name(prefix, 15)} in slot 10;"
        " return_indices=True gives each slot's index"
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        again, indices = hnddc.read_series(prefix, None, NDETS, NSLICES, return_indices=True)
    assert indices == found and len(result) == 25
    np.testing.assert_array_equal(again, np.stack(images))
    assert hnddc.series_files(prefix) == [(i, str(name(prefix, i))) for i in found]
    assert hnddc.series_files(prefix, 3, first=12) == [(i, str(name(prefix, i))) for i in (15, 16, 17)]


def test_3_the_whole_series_by_default_and_no_warning_for_a_limit_given(series):
    prefix, images = series(1005)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert hnddc.read_series(prefix, None, NDETS, NSLICES).shape[0] == 1005
        assert hnddc.read_series(prefix, ndets=NDETS, nslices=NSLICES).shape[0] == 1005
        np.testing.assert_array_equal(hnddc.read_series(prefix, 4, NDETS, NSLICES), np.stack(images[:4]))


def test_4_a_typo_in_the_prefix_raises_and_a_path_folder_means_its_files(tmp_path):
    (tmp_path / "scan").mkdir()
    images = [projection(seed) for seed in range(2)]
    for index, image in enumerate(images):
        (tmp_path / "scan" / f"{index:05d}.hnd").write_bytes(hnd_bytes(image))
    typo = str(tmp_path / "scna") + "/"
    calls = [
        lambda: hnddc.read_series(typo, ndets=NDETS, nslices=NSLICES),
        lambda: hnddc.convert_series(typo, ndets=NDETS, nslices=NSLICES),
        lambda: hnddc.series_files(typo),
    ]
    for call in calls:
        with pytest.raises(FileNotFoundError) as caught:
            call()
        assert caught.value.filename == str(tmp_path / "scna" / "00000.hnd")
    # A Path drops its trailing separator; a Path to a folder still means the files in it.
    folder = pathlib.Path(str(tmp_path / "scan") + "/")
    np.testing.assert_array_equal(hnddc.read_series(folder, None, NDETS, NSLICES), np.stack(images))
    assert hnddc.convert_series(folder, None, NDETS, NSLICES)[0] == 2


def test_5_shape_in_numpys_order_and_a_hint_when_swapped():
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
def test_5_small_random_shapes_never_give_a_wrong_image(seed):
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


def test_6_each_kind_of_warning_is_a_class_of_its_own(tmp_path, series):
    prefix, _ = series([0, 2])
    with name(prefix, 2).open("ab") as file:
        file.write(b"\0")
    with warnings.catch_warnings():
        warnings.filterwarnings("error", category=hnddc.GapWarning)
        warnings.filterwarnings("ignore", category=hnddc.BytesAfterStreamWarning)
        with pytest.raises(hnddc.GapWarning):
            hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False)
        hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False, return_indices=True)


@pytest.mark.parametrize(
    "value, accepted",
    [(np.int64(3), 3), (np.uint8(3), 3), (np.float32(3.7), None), (3.0, None), (True, None), (np.True_, None),
     ("3", None)],
    ids=["int64", "uint8", "float32", "float", "True", "numpy True", "str"],
)
@pytest.mark.parametrize("argument", ["nviews", "ndets", "first", "threads"])
def test_7_integers_as_operator_index_takes_them(series, value, argument, accepted):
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


@pytest.mark.parametrize(
    "make", [lambda a: a.astype(np.uint8), lambda a: a.astype(np.uint16), lambda a: a.astype(">u4"),
             lambda a: a.astype(np.uint16).tolist(), lambda a: a.astype(np.uint16).T.copy().T],
    ids=["uint8", "uint16", "big-endian uint32", "list", "Fortran order"],
)
def test_8_encode_takes_what_casts_safely_to_uint32(make):
    image = projection(8) % 200
    np.testing.assert_array_equal(hnddc.decode(hnddc.encode(make(image)), shape=image.shape), image)
    with pytest.raises(TypeError, match="integer pixels, not float64"):
        hnddc.encode(image.astype(np.float64))


def test_9_a_list_of_files_any_names(tmp_path):
    images = [projection(seed) for seed in range(3)]
    paths = [tmp_path / f"view_{angle}deg.hnd" for angle in (0, 120, 240)]
    for path, image in zip(paths, images):
        path.write_bytes(hnd_bytes(image))
    result, indices = hnddc.read_series(paths, shape=(NSLICES, NDETS), return_indices=True)
    np.testing.assert_array_equal(result, np.stack(images))
    assert indices == [0, 1, 2]
    with pytest.raises(FileNotFoundError):
        hnddc.read_series([*paths, tmp_path / "gone.hnd"], ndets=NDETS, nslices=NSLICES)
    # A list has no nviews or first: a number given there is a mistake, most likely a dimension.
    with pytest.raises(TypeError, match="nviews and first"):
        hnddc.read_series(paths, NDETS, NSLICES)
    # An empty list has no view to read, found dimensions or given.
    for empty in ([], ()):
        for shape in (None, (NSLICES, NDETS)):
            with pytest.raises(ValueError, match="empty list"):
                hnddc.read_series(empty, shape=shape)


@pytest.mark.skipif(not hasattr(os, "sched_getaffinity"), reason="no CPU affinity here")
def test_10_threads_default_to_the_cpus_the_process_may_run_on(series):
    prefix, images = series(6)
    cpu = sorted(os.sched_getaffinity(0))[0]
    # The threads a read starts, counted from inside the process while it runs on one CPU.
    code = (
        "import os, threading, hnddc, sys\n"
        f"os.sched_setaffinity(0, {{{cpu}}})\n"
        "before = set(os.listdir('/proc/self/task'))\n"
        "seen = set()\n"
        "def watch():\n"
        "    while not done.is_set(): seen.update(os.listdir('/proc/self/task'))\n"
        "done = threading.Event(); watcher = threading.Thread(target=watch); watcher.start()\n"
        f"for _ in range(20): hnddc.read_series({prefix!r}, None, {NDETS}, {NSLICES})\n"
        "done.set(); watcher.join()\n"
        "print(len(seen - before - {str(watcher.native_id)}))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.stdout == "0\n", done.stderr
    out = np.zeros((6, NSLICES, NDETS), np.uint32)
    assert hnddc.read_series(prefix, None, NDETS, NSLICES, threads=3, out=out) is out
    np.testing.assert_array_equal(out, np.stack(images))


def test_10_out_a_memmap_and_arrays_refused(tmp_path, series):
    prefix, images = series(3)
    mapped = np.lib.format.open_memmap(tmp_path / "series.npy", mode="w+", dtype=np.uint32, shape=(3, NSLICES, NDETS))
    assert hnddc.read_series(prefix, None, NDETS, NSLICES, out=mapped) is mapped
    mapped.flush()
    np.testing.assert_array_equal(np.load(tmp_path / "series.npy"), np.stack(images))
    one = np.empty((NSLICES, NDETS), np.uint32)
    assert hnddc.read(name(prefix, 1), NDETS, NSLICES, out=one) is one
    np.testing.assert_array_equal(one, images[1])
    wrong = [
        (np.empty((3, NDETS, NSLICES), np.uint32), ValueError, "out has shape (3, 64, 48); the images need (3, 48, 64)"),
        (np.empty((3, NSLICES, NDETS), np.int32), TypeError, "out must hold uint32 pixels in this machine's order, not int32"),
        (np.empty((3, NSLICES, 2 * NDETS), np.uint32)[:, :, ::2], ValueError, "out must be C-contiguous: one row-major run of pixels"),
        ([0], TypeError, "out must be a numpy array of uint32, not list"),
    ]
    for out, error, message in wrong:
        with pytest.raises(error) as caught:
            hnddc.read_series(prefix, None, NDETS, NSLICES, out=out)
        assert str(caught.value) == message


def test_11_installed_as_a_package(tmp_path):
    import importlib.metadata

    package = pathlib.Path(hnddc.__file__).parent
    assert (package / "py.typed").exists() and (package / "_hnddc.pyi").exists()
    try:
        assert importlib.metadata.version("hnddc") == hnddc.__version__
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("run from the build tree, not an installed package (.ci/python checks that one)")


def test_12_a_lazy_dask_array_of_the_series(series):
    pytest.importorskip("dask.array")
    import hnddc.dask

    prefix, images = series([*range(7), *range(9, 12)])
    lazy, indices = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=3, return_indices=True)
    assert lazy.shape == (10, NSLICES, NDETS) and lazy.dtype == np.uint32
    assert lazy.chunks[0] == (3, 3, 3, 1) and indices == [*range(7), *range(9, 12)]
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), np.stack(images))
    np.testing.assert_array_equal(lazy[4:6].sum(axis=0).compute(scheduler="sync"), images[4].astype(np.uint64) + images[5])


def unwritten(path):
    """Zeroes the second half of a file, as a writer that set its length first leaves it."""
    data = bytearray(path.read_bytes())
    half = len(data) // 2
    data[half:] = bytes(len(data) - half)
    path.write_bytes(bytes(data))
    return half


def test_1_a_view_that_looks_unwritten_raises_and_warns_when_not_strict(tmp_path, series):
    prefix, images = series(5)
    # The first problem in order is raised: the unwritten view 1, before the bytes after view 3.
    unwritten(name(prefix, 1))
    with name(prefix, 3).open("ab") as file:
        file.write(b"x")
    # The zeros under a 2- or 4-byte code are the sign; where the first lies
    # past `at` is the decoder's to say.
    with pytest.raises(hnddc.StreamError) as first:
        hnddc.read(name(prefix, 1), NDETS, NSLICES)
    found = re.fullmatch(f"File: {re.escape(str(name(prefix, 1)))} looks unwritten from pixel ([0-9]+) on: "
                         "its difference is stored wider than it needs", str(first.value))
    assert found, str(first.value)
    words = str(first.value).removeprefix("File: ")
    for call in (lambda: hnddc.read(name(prefix, 1), NDETS, NSLICES), lambda: hnddc.read_series(prefix, None, NDETS, NSLICES)):
        with pytest.raises(hnddc.StreamError) as caught:
            call()
        assert (str(caught.value), caught.value.status, caught.value.file) == (f"File: {words}", "unwritten", str(name(prefix, 1)))
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(prefix, None, NDETS, NSLICES)
    assert (str(caught.value), caught.value.kind) == (f"File: {words}", "unwritten")
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        result = hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False)
    # Told in the order of the files they name.
    assert [(w.category, str(w.message)) for w in told] == [
        (hnddc.UnwrittenViewWarning, words + " (1 of 5 files looked unwritten in part)"),
        (hnddc.BytesAfterStreamWarning,
         f"{name(prefix, 3)} has 1 bytes after its stream; ndets 64 and nslices 48 may not match the images"
         " (1 of 5 files had bytes after their stream)"),
    ]
    np.testing.assert_array_equal(result[[0, 2, 3, 4]], np.stack([images[i] for i in (0, 2, 3, 4)]))
    with pytest.raises(hnddc.StreamError, match="looks unwritten"):
        hnddc.decode(name(prefix, 1).read_bytes()[hnddc.HEADER_BYTES:], NDETS, NSLICES)


def test_1_a_dark_frame_never_written_in_part_raises_and_warns_when_not_strict(tmp_path):
    # A dark frame's differences all fit one byte, so that zero bytes are a
    # valid stream of it: zeroed from half its length, every row after
    # repeats the row above. Saturated last rows are flat, and no sign.
    dark = (3000 + np.random.default_rng(5).integers(0, 8, (NSLICES, NDETS))).astype(np.uint32)
    data = bytearray(hnd_bytes(dark))
    half = len(data) // 2
    data[half:] = bytes(len(data) - half)
    zeroed = tmp_path / "dark_00000.hnd"
    zeroed.write_bytes(bytes(data))
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read(zeroed, NDETS, NSLICES)
    assert caught.value.status == "unwritten"
    assert str(caught.value).endswith("on: the rest of it is zero bytes, which repeat the row above")
    with pytest.warns(hnddc.UnwrittenViewWarning, match="which repeat the row above"):
        hnddc.read(zeroed, NDETS, NSLICES, strict=False)
    saturated = dark.copy()
    saturated[-10:] = 65535
    flat = tmp_path / "flat_00000.hnd"
    flat.write_bytes(hnd_bytes(saturated))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(hnddc.read(flat, NDETS, NSLICES), saturated)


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
