"""hnddc.read and hnddc.read_series: files and series read with the program's
scan, size rules and checks, each problem raised as its own exception; lists
of files, arrays given as out=, the threads a read starts."""

import errno
import os
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, interrupted_once, name, projection

THRESHOLD = NDETS * NSLICES + hnddc.HEADER_BYTES
LAST_PIXEL = NDETS * NSLICES - 1


def with_invalid_code(image, pixel):
    """The file bytes of `image` with a code 3 for `pixel`."""
    data = bytearray(hnd_bytes(image))
    k = pixel - NDETS - 1
    data[hnddc.HEADER_BYTES + k // 4] |= 3 << 2 * (k % 4)
    return bytes(data)


def same_size_warning(path):
    return f"{path} is exactly {NDETS} x {NSLICES} + 1024 bytes long, so it is read from its first byte, header included"


def lay(path, kind):
    """Puts at `path` what a row of the problem tables names."""
    if kind == "folder":
        path.mkdir()
    elif kind == "named pipe":
        os.mkfifo(path)
    elif kind == "symbolic link loop":
        path.symlink_to(path.name)
    elif kind == "dangling link":
        path.symlink_to("gone")
    elif kind == "unreadable":
        path.write_bytes(hnd_bytes(projection(0)))
        path.chmod(0)
    elif kind != "missing":
        path.write_bytes(
            {
                "empty": b"",
                "header only": bytes(hnddc.HEADER_BYTES),
                "one byte too small": bytes(THRESHOLD - 1),
                "same size": bytes(THRESHOLD),
                "cut": hnd_bytes(projection(0))[:-1],
                "invalid code": with_invalid_code(projection(0), 1000),
            }[kind]
        )


# Each problem of one file: what read() raises, its message ({path} is the
# file), and for a stream its status and pixel. A file of exactly the threshold
# size is read from its first byte: a zero code table, so one-byte differences,
# which run out at pixel 65 + (3072 - 1012) = 2125.
not_root = pytest.mark.skipif(os.geteuid() == 0, reason="root opens any file")
PROBLEMS = [
    ("missing", FileNotFoundError, f"[Errno {errno.ENOENT}] {os.strerror(errno.ENOENT)}: '{{path}}'", None),
    ("folder", OSError, "File: {path} is not a regular file", None),
    ("named pipe", OSError, "File: {path} is not a regular file", None),
    ("symbolic link loop", OSError, f"[Errno {errno.ELOOP}] {os.strerror(errno.ELOOP)}: '{{path}}'", None),
    # There, unlike a missing name, but raised as the subclass of its number, as OSError itself would.
    ("dangling link", FileNotFoundError, f"[Errno {errno.ENOENT}] {os.strerror(errno.ENOENT)}: '{{path}}'", None),
    pytest.param(
        "unreadable", PermissionError, f"[Errno {errno.EACCES}] {os.strerror(errno.EACCES)}: '{{path}}'", None,
        marks=not_root,
    ),
    ("empty", ValueError, "File: {path} has filesize 0 too small for 64 ndets and 48 nslices", None),
    ("header only", ValueError, "File: {path} has filesize 1024 too small for 64 ndets and 48 nslices", None),
    ("one byte too small", ValueError, "File: {path} has filesize 4095 too small for 64 ndets and 48 nslices", None),
    ("same size", hnddc.StreamError, "File: {path} has data ending at pixel 2125", ("truncated", 2125)),
    ("cut", hnddc.StreamError, f"File: {{path}} has data ending at pixel {LAST_PIXEL}", ("truncated", LAST_PIXEL)),
    ("invalid code", hnddc.StreamError, "File: {path} has an invalid code at pixel 1000", ("invalid_code", 1000)),
]


@pytest.mark.parametrize("kind, error, message, stream", PROBLEMS)
def test_read_problems(tmp_path, kind, error, message, stream):
    path = tmp_path / "Proj_00000.hnd"
    lay(path, kind)
    with warnings.catch_warnings(record=True) as told, pytest.raises(error) as caught:
        warnings.simplefilter("always")
        hnddc.read(path, NDETS, NSLICES)
    assert type(caught.value) is error
    assert str(caught.value) == message.format(path=path)
    if issubclass(error, OSError) and caught.value.errno is not None:
        assert caught.value.filename == str(path)
    if stream:
        assert (caught.value.status, caught.value.pixel, caught.value.file) == (*stream, str(path))
    expected = [same_size_warning(path)] if kind == "same size" else []
    assert [str(w.message) for w in told] == expected
    assert all(w.category is hnddc.SameSizeWarning for w in told)


def test_dimensions_beyond_memory_are_told_as_a_file_too_small(tmp_path):
    # The array, 4 TB at these dimensions, is made only for a file that passes the size rules.
    path = tmp_path / "Proj_00000.hnd"
    lay(path, "empty")
    with pytest.raises(ValueError) as caught:
        hnddc.read(path, 1_000_000, 1_000_000)
    assert str(caught.value) == f"File: {path} has filesize 0 too small for 1000000 ndets and 1000000 nslices"


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_read(tmp_path, as_path):
    image = projection(1)
    path = tmp_path / "Proj_00000.hnd"
    path.write_bytes(hnd_bytes(image))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = hnddc.read(as_path(path), NDETS, NSLICES)
    np.testing.assert_array_equal(result, image)
    assert result.dtype == np.uint32 and result.flags.c_contiguous and result.flags.owndata


def test_names_that_are_not_utf8_come_back_as_fsdecode_gives_them(tmp_path):
    path = os.fsencode(tmp_path) + b"/proj\xff.hnd"
    with pytest.raises(ValueError) as caught:
        open(path, "wb").close()
        hnddc.read(path, NDETS, NSLICES)
    assert str(caught.value) == f"File: {os.fsdecode(path)} has filesize 0 too small for 64 ndets and 48 nslices"


@pytest.mark.parametrize("tail", [b"x", b"\0" * 100])
def test_bytes_after_the_stream_are_an_error_or_told(tmp_path, tail):
    image = projection(2)
    path = tmp_path / "Proj_00000.hnd"
    path.write_bytes(hnd_bytes(image, tail))
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read(path, NDETS, NSLICES)
    # Zero bytes are padding after a stream of these dimensions, no sign of others.
    told = "zero bytes after its stream" if set(tail) == {0} else "bytes after its stream: ndets 64 and nslices 48 do not fit it"
    assert str(caught.value) == f"File: {path} has {len(tail)} {told}"
    assert (caught.value.status, caught.value.file, caught.value.bytes_left) == ("bytes_after_stream", str(path), len(tail))
    with pytest.warns(hnddc.BytesAfterStreamWarning) as told:
        result = hnddc.read(path, NDETS, NSLICES, strict=False)
    np.testing.assert_array_equal(result, image)
    told_again = "zero bytes after its stream" if set(tail) == {0} else (
        "bytes after its stream; ndets 64 and nslices 48 may not match the images"
    )
    assert [str(w.message) for w in told] == [f"{path} has {len(tail)} {told_again}"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: hnddc.read(p, 0, 48), "Setting ndets (-d) is 0; it must be 1 or more"),
        (lambda p: hnddc.read(p, 64, 1), "Setting nslices (-z) is 1; it must be 2 or more"),
        (lambda p: hnddc.read(p, 2**31, 48), "ndets is 2147483648, beyond 32 bits"),
        (lambda p: hnddc.read(str(p) + "\0", 64, 48), "path: embedded null byte"),
        (lambda p: hnddc.read_series(p, 0, 64, 48), "Setting nviews (-s) is 0; it must be 1 or more"),
        (lambda p: hnddc.read_series(p, 5, -1, 48), "Setting ndets (-d) is -1; it must be 1 or more"),
        (lambda p: hnddc.read_series(p, 5, 64, 48, -(2**31) - 1), "first is -2147483649, beyond 32 bits"),
        (lambda p: hnddc.read_series(p, 5, 64, 48, 2**70), "first is 1180591620717411303424, beyond 32 bits"),
        (lambda p: hnddc.read_series(p, 5, 64, 48, threads=-1), "Setting jobs (-j) is -1; it must be from 0 to 256"),
        (lambda p: hnddc.read_series(p, 5, 64, 48, threads=257), "Setting jobs (-j) is 257; it must be from 0 to 256"),
        (lambda p: hnddc.read_series([p], threads=-1), "Setting jobs (-j) is -1; it must be from 0 to 256"),
    ],
)
def test_settings_a_read_cannot_start_with(tmp_path, call, message):
    with pytest.raises(ValueError) as caught:
        call(tmp_path / "Proj_")
    assert type(caught.value) is ValueError and str(caught.value) == message


@pytest.mark.parametrize("threads", [0, None, 1, 3])
def test_threads_as_the_programs_j(series, threads):
    # 0, and None by default, as -j 0: one a processor this process may use.
    prefix, images = series(7)
    np.testing.assert_array_equal(hnddc.read_series(prefix, None, NDETS, NSLICES, threads=threads), np.stack(images))


def test_read_series(series):
    prefix, images = series(40)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = hnddc.read_series(prefix, None, NDETS, NSLICES)
    assert result.shape == (40, NSLICES, NDETS) and result.dtype == np.uint32
    assert result.flags.c_contiguous and result.flags.owndata and result.flags.writeable
    np.testing.assert_array_equal(result, np.stack(images))
    for index, image in enumerate(result):
        np.testing.assert_array_equal(image, hnddc.read(name(prefix, index), NDETS, NSLICES))


# The scan: which indices are laid down, the settings, which are found.
@pytest.mark.parametrize(
    "indices, nviews, first, found",
    [
        (range(5), 1000, 0, range(5)),
        (range(10), 3, 0, range(3)),
        ([0, 101], 1000, 0, [0, 101]),  # a gap of 100 missing indices is bridged
        ([0, 102], 1000, 0, [0]),  # 101 end the scan
        ([100], 1000, 0, [100]),
        ([101], 1000, 0, []),
        ([3, 4, 5], 1000, 4, [4, 5]),
        ([-3, -2, 0], 1000, -3, [-3, -2, 0]),  # "%5.5d": -00003
        ([99999, 100000], 1000, 99999, [99999, 100000]),  # six digits
        ([2**31 - 2, 2**31 - 1], 1000, 2**31 - 2, [2**31 - 2, 2**31 - 1]),  # up to the last index
    ],
)
def test_series_scan(series, indices, nviews, first, found):
    prefix, images = series(indices)
    by_index = dict(zip(indices, images))
    if not found:
        with pytest.raises(FileNotFoundError):
            hnddc.read_series(prefix, nviews, NDETS, NSLICES, first)
        return
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        result = hnddc.read_series(prefix, nviews, NDETS, NSLICES, first)
    # A gap bridged is told, and so is one that ended the scan while later
    # views are there; a limit the caller gave is not.
    bridged = any(b - a > 1 for a, b in zip(found, found[1:]))
    ended = len(found) < nviews and any(i > found[-1] for i in indices)
    assert [w.category for w in told] == [hnddc.GapWarning] * (bridged + ended)
    expected = np.array([by_index[i] for i in found], dtype=np.uint32).reshape(-1, NSLICES, NDETS)
    np.testing.assert_array_equal(result, expected)
    assert hnddc.series_files(prefix, nviews, first) == [(i, str(name(prefix, i))) for i in found]
    result, indices = hnddc.read_series(prefix, nviews, NDETS, NSLICES, first, return_indices=True)
    assert indices == list(found)


@pytest.mark.parametrize("call", [hnddc.read_series, hnddc.series_files], ids=["read_series", "series_files"])
def test_a_series_of_nothing_is_file_not_found(tmp_path, call):
    with pytest.raises(FileNotFoundError) as caught:
        call(tmp_path / "Proj_", None, first=7)
    first = tmp_path / "Proj_00007.hnd"
    assert (caught.value.errno, caught.value.filename) == (errno.ENOENT, str(first))
    assert str(caught.value) == f"[Errno 2] no file of the series was found; the first name tried was: '{first}'"


# Problems in a series of 12: the files laid wrong, by index; the one raised is
# always the first by index, whichever thread met which first.
@pytest.mark.parametrize(
    "wrong",
    [
        {3: "cut"},
        {3: "cut", 7: "invalid code"},
        {11: "invalid code"},
        {0: "empty", 11: "cut"},
        {5: "one byte too small", 6: "cut", 10: "empty"},
        {4: "same size", 8: "cut"},
    ],
)
def test_series_problems_first_by_index(series, wrong):
    prefix, _ = series(12)
    for index, kind in wrong.items():
        path = name(prefix, index)
        path.unlink()
        lay(path, kind)
    first = min(wrong)
    row = next(p for p in PROBLEMS if p[0] == wrong[first])
    with warnings.catch_warnings(record=True) as told, pytest.raises(row[1]) as caught:
        warnings.simplefilter("always")
        hnddc.read_series(prefix, 1000, NDETS, NSLICES)
    assert str(caught.value) == row[2].format(path=name(prefix, first))
    expected = [same_size_warning(name(prefix, first))] if wrong[first] == "same size" else []
    assert [str(w.message) for w in told] == expected


@pytest.mark.parametrize("kind", ["folder", "named pipe", "symbolic link loop"])
def test_a_candidate_that_stops_the_scan_is_raised(series, kind):
    prefix, _ = series([0, 1, 3])
    lay(name(prefix, 2), kind)
    row = next(p for p in PROBLEMS if p[0] == kind)
    with pytest.raises(OSError) as caught:
        hnddc.read_series(prefix, 1000, NDETS, NSLICES)
    assert type(caught.value) is row[1]
    assert str(caught.value) == row[2].format(path=name(prefix, 2))


@pytest.mark.parametrize(
    "tails, message",
    [
        ({0: b"abc"}, "{0} has 3 bytes after its stream; ndets 64 and nslices 48 may not match the images"),
        (
            {2: b"abc", 4: b"z"},
            "{2} has 3 bytes after its stream; ndets 64 and nslices 48 may not match the images"
            " (2 of 6 files had bytes after their stream)",
        ),
    ],
)
def test_bytes_after_streams_of_a_series_raise_or_are_told_once(series, tails, message):
    count = 1 if list(tails) == [0] else 6
    prefix, images = series(count)
    for index, tail in tails.items():
        with name(prefix, index).open("ab") as file:
            file.write(tail)
    names = {index: name(prefix, index) for index in range(count)}
    first = min(tails)
    with pytest.raises(hnddc.StreamError) as caught:
        hnddc.read_series(prefix, None, NDETS, NSLICES)
    assert (caught.value.file, caught.value.bytes_left) == (str(names[first]), len(tails[first]))
    with pytest.warns(hnddc.BytesAfterStreamWarning) as told:
        result = hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False)
    np.testing.assert_array_equal(result, np.stack(images))
    assert [str(w.message) for w in told] == [message.format(*names.values())]


def test_ctrl_c_stops_reading_a_series(series):
    prefix, images = series(300)
    with interrupted_once(lambda: True):
        while True:
            hnddc.read_series(prefix, 1000, NDETS, NSLICES)
    # Every thread has stopped and given back what it held: the next read is whole.
    np.testing.assert_array_equal(hnddc.read_series(prefix, 1000, NDETS, NSLICES), np.stack(images))


def test_the_indices_of_a_series_with_a_gap(series):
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


def test_the_whole_series_by_default_and_no_warning_for_a_limit_given(series):
    prefix, images = series(1005)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert hnddc.read_series(prefix, None, NDETS, NSLICES).shape[0] == 1005
        assert hnddc.read_series(prefix, ndets=NDETS, nslices=NSLICES).shape[0] == 1005
        np.testing.assert_array_equal(hnddc.read_series(prefix, 4, NDETS, NSLICES), np.stack(images[:4]))


def test_a_typo_in_the_prefix_raises_and_a_path_folder_means_its_files(tmp_path):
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


def test_a_list_of_files_any_names(tmp_path):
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
def test_threads_default_to_the_cpus_the_process_may_run_on(series):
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


def test_out_a_memmap_and_arrays_refused(tmp_path, series):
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


def unwritten(path):
    """Zeroes the second half of a file, as a writer that set its length first leaves it."""
    data = bytearray(path.read_bytes())
    half = len(data) // 2
    data[half:] = bytes(len(data) - half)
    path.write_bytes(bytes(data))
    return half


def test_a_view_that_looks_unwritten_raises_and_warns_when_not_strict(tmp_path, series):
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


def test_a_dark_frame_never_written_in_part_raises_and_warns_when_not_strict(tmp_path):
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


@pytest.mark.parametrize("threads", [1, 4], ids=["one thread", "threads"])
@pytest.mark.parametrize("rows", [None, 5], ids=["every row", "first rows"])
def test_a_repeated_view_is_warned_of_naming_the_first_of_its_stream(series, threads, rows):
    prefix, images = series(6)
    for index in (2, 4):
        name(prefix, index).write_bytes(name(prefix, 1).read_bytes())
    with pytest.warns(hnddc.RepeatedViewWarning) as told:
        read = hnddc.read_series(prefix, ndets=NDETS, nslices=NSLICES, threads=threads, rows=rows)
    assert [str(w.message) for w in told if w.category is hnddc.RepeatedViewWarning] == [
        f"{name(prefix, index)} has the same stream as {name(prefix, 1)}" for index in (2, 4)
    ]
    np.testing.assert_array_equal(read[4], images[1][: rows or NSLICES])
