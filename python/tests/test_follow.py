"""hnddc.follow: a series followed while a writer writes it, each view given
once complete, byte for byte what hnddc.read gives of the finished file; its
endings (the views asked for, the quiet time, a signal, the iterator closed)
and the folder's watch given back at each."""

import gc
import os
import signal
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, hnd_bytes, interrupted_once, name, projection

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="the watches are counted in /proc/self/fd")

SHAPE = (NSLICES, NDETS)
# Long enough never to end a follow that is still being written to.
PATIENT = 60.0
# The pause of the writer between the pieces of a view: long enough for the
# follow's poll, four times a second, to look at the view half written.
PAUSE = 0.3


def watches():
    """The folder watches this process holds."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == "anon_inode:inotify"
        except OSError:
            pass
    return count


def pieces(data, count=3):
    step = -(-len(data) // count)
    return [data[k : k + step] for k in range(0, len(data), step)]


def write_in_place(path, data):
    with open(path, "wb") as f:
        for piece in pieces(data):
            f.write(piece)
            f.flush()
            time.sleep(PAUSE)


def write_preallocated(path, data, allocate):
    """The file made at its full size first, closed, then filled in pieces."""
    with open(path, "wb") as f:
        allocate(f.fileno(), len(data))
    time.sleep(PAUSE)
    with open(path, "r+b") as f:
        for piece in pieces(data):
            f.write(piece)
            f.flush()
            time.sleep(PAUSE)


def write_renamed(path, data):
    aside = f"{path}.part"
    write_in_place(aside, data)
    os.rename(aside, path)


WRITERS = {
    "in place in pieces": write_in_place,
    "ftruncate, then filled": lambda path, data: write_preallocated(path, data, os.ftruncate),
    "posix_fallocate, then filled": lambda path, data: write_preallocated(
        path, data, lambda fd, size: os.posix_fallocate(fd, 0, size)
    ),
    "written aside and renamed in": write_renamed,
}


class Writer(threading.Thread):
    """Writes the views of `indices` one after another as `write` does,
    beside the test's follow; join() raises what the writing raised."""

    def __init__(self, prefix, indices, write):
        super().__init__(daemon=True)
        self.prefix, self.indices, self.write, self.error = prefix, indices, write, None

    def run(self):
        try:
            for index in self.indices:
                self.write(name(self.prefix, index), hnd_bytes(projection(index)))
        except BaseException as error:  # noqa: BLE001 - handed to the test's thread
            self.error = error

    def join(self, timeout=None):
        super().join(timeout)
        if self.error is not None:
            raise self.error


@pytest.fixture
def prefix(tmp_path):
    return str(tmp_path / "Proj_")


def lay(prefix, indices, header=bytes(hnddc.HEADER_BYTES)):
    for index in indices:
        name(prefix, index).write_bytes(header + hnd_bytes(projection(index))[hnddc.HEADER_BYTES :])


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("shape", [SHAPE, None], ids=["shape given", "shape found"])
def test_each_view_once_complete(prefix, writer, shape):
    before = watches()
    views = hnddc.follow(prefix, 3, shape=shape, timeout=PATIENT)
    writing = Writer(prefix, range(3), WRITERS[writer])
    writing.start()
    with warnings.catch_warnings():
        warnings.simplefilter("error", hnddc.HnddcWarning)
        followed = list(views)
    writing.join()
    assert [index for index, _ in followed] == [0, 1, 2]
    for index, image in followed:
        assert image.dtype == np.uint32 and image.flags.c_contiguous
        np.testing.assert_array_equal(image, hnddc.read(name(prefix, index), shape=SHAPE))
    assert watches() == before


def test_ends_at_the_views_asked_for(prefix):
    lay(prefix, range(5))
    assert [index for index, _ in hnddc.follow(prefix, 3, shape=SHAPE, timeout=PATIENT)] == [0, 1, 2]


def test_views_done_together_read_on_threads(prefix):
    lay(prefix, range(10))
    followed = hnddc.follow(prefix, 6, first=2, shape=SHAPE, threads=4, timeout=PATIENT)
    images, indices = hnddc.read_series(prefix, 6, first=2, shape=SHAPE, return_indices=True)
    got = list(followed)
    assert [index for index, _ in got] == indices
    np.testing.assert_array_equal(np.stack([image for _, image in got]), images)


@pytest.mark.parametrize("indices", [[0, 1], []], ids=["after two views", "before any"])
def test_ends_quietly_when_no_view_came(prefix, indices):
    lay(prefix, indices)
    before = watches()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert [index for index, _ in hnddc.follow(prefix, shape=SHAPE, timeout=0.2)] == indices
    assert watches() == before


def test_a_gap_given_up_after_the_quiet_time(prefix):
    lay(prefix, [0, 1, 3, 7])
    with pytest.warns(hnddc.GapWarning) as told:
        followed = [index for index, _ in hnddc.follow(prefix, shape=SHAPE, timeout=0.3)]
    assert followed == [0, 1, 3, 7]
    assert [str(w.message) for w in told] == [
        f"{name(prefix, 3)} follows 1 missing index, 2",
        f"{name(prefix, 7)} follows 3 missing indices, 4 to 6",
    ]


def test_return_headers_and_rows(prefix):
    header = bytes(range(256)) * 4
    lay(prefix, range(2), header=header)
    followed = list(hnddc.follow(prefix, 2, shape=SHAPE, rows=slice(5, 40, 3), timeout=PATIENT, return_headers=True))
    assert [index for index, _, _ in followed] == [0, 1]
    for index, image, got in followed:
        assert got.dtype == np.uint8 and got.shape == (hnddc.HEADER_BYTES,)
        assert got.tobytes() == header
        np.testing.assert_array_equal(image, hnddc.read(name(prefix, index), shape=SHAPE, rows=slice(5, 40, 3)))


def unwritten(image):
    """A file whose last third of stream was never written: zero bytes."""
    data = bytearray(hnd_bytes(image))
    zeros = (len(data) - hnddc.HEADER_BYTES) // 3
    data[-zeros:] = bytes(zeros)
    return bytes(data)


DOUBTFUL = {
    "unwritten": (unwritten, hnddc.UnwrittenViewWarning),
    "bytes_after_stream": (lambda image: hnd_bytes(image, tail=b"\x01" * 12), hnddc.BytesAfterStreamWarning),
}


@pytest.mark.parametrize("status", DOUBTFUL)
def test_a_doubtful_view_read_as_it_is_after_the_quiet_time(prefix, status):
    make, warning = DOUBTFUL[status]
    name(prefix, 0).write_bytes(make(projection(0)))
    before = watches()
    with pytest.raises(hnddc.StreamError) as raised:
        list(hnddc.follow(prefix, shape=SHAPE, timeout=0.3))
    assert raised.value.status == status and raised.value.file == str(name(prefix, 0))
    assert watches() == before
    with pytest.warns(warning):
        followed = list(hnddc.follow(prefix, shape=SHAPE, timeout=0.3, strict=False))
    assert [index for index, _ in followed] == [0]


def test_dimensions_that_cannot_be_found_refused_after_the_quiet_time(prefix):
    name(prefix, 0).write_bytes(hnd_bytes(np.full(SHAPE, 7, np.uint32)))
    before = watches()
    with pytest.raises(hnddc.FitError) as raised:
        list(hnddc.follow(prefix, timeout=0.3))
    assert raised.value.file == str(name(prefix, 0))
    assert watches() == before


def test_a_doubtful_view_among_views_read_together(prefix):
    lay(prefix, [0, 1, 3])
    name(prefix, 2).write_bytes(unwritten(projection(2)))
    with pytest.warns(hnddc.UnwrittenViewWarning):
        followed = list(hnddc.follow(prefix, 4, shape=SHAPE, threads=4, strict=False, timeout=0.3))
    assert [index for index, _ in followed] == [0, 1, 2, 3]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", hnddc.UnwrittenViewWarning)
        for index, image in followed:
            np.testing.assert_array_equal(image, hnddc.read(name(prefix, index), shape=SHAPE, strict=False))


def test_keyboard_interrupt_in_the_wait_gives_back_the_watch(prefix):
    lay(prefix, [0])
    before = watches()
    views = hnddc.follow(prefix, shape=SHAPE, timeout=PATIENT)
    got = []
    with interrupted_once(lambda: len(got) == 1):
        for index, _ in views:
            got.append(index)
    assert got == [0]
    assert watches() == before
    assert list(views) == []


def test_ctrl_c_after_the_first_view_gives_back_the_watch(prefix):
    lay(prefix, [0])
    before = watches()
    first = threading.Event()

    def press():
        first.wait()
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=press, daemon=True).start()
    got = []
    with pytest.raises(KeyboardInterrupt):
        for index, _ in hnddc.follow(prefix, shape=SHAPE, timeout=PATIENT):
            got.append(index)
            first.set()
    assert got == [0]
    assert watches() == before


@pytest.mark.parametrize("end", ["close", "del", "never iterated"])
def test_an_iterator_ended_early_gives_back_the_watch(prefix, end):
    lay(prefix, range(3))
    before = watches()
    views = hnddc.follow(prefix, shape=SHAPE, timeout=PATIENT)
    if watches() == before:
        pytest.skip("the system gave no folder watch (its limit reached): the follow polls alone")
    if end != "never iterated":
        assert next(views)[0] == 0
    if end == "close":
        views.close()
    else:
        del views
        gc.collect()
    assert watches() == before


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"timeout": 0}, ValueError, "timeout is 0.0; it must be from 0.001 to 86400 seconds"),
        ({"timeout": 86401}, ValueError, "timeout is 86401.0; it must be from 0.001 to 86400 seconds"),
        ({"timeout": float("nan")}, ValueError, "timeout is nan; it must be from 0.001 to 86400 seconds"),
        ({"timeout": "1"}, TypeError, "timeout must be a number of seconds, not str"),
        ({"timeout": True}, TypeError, "timeout must be a number of seconds, not bool"),
        ({"timeout": 1, "nviews": 0}, ValueError, None),
        ({"timeout": 1, "threads": 257}, ValueError, None),
        ({"timeout": 1, "shape": SHAPE, "rows": 49}, ValueError, "rows is 49; it must be from 1 to 48, the image's nslices"),
    ],
)
def test_arguments_refused_at_the_call(prefix, arguments, error, message):
    before = watches()
    with pytest.raises(error) as raised:
        hnddc.follow(prefix, **arguments)
    if message is not None:
        assert str(raised.value) == message
    assert watches() == before
