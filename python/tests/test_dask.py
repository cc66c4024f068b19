"""hnddc.dask.read_series on a local cluster of two worker processes: the same
array as hnddc.read_series, chunk by chunk, and a problem in a chunk raised on
the client as its own exception; the lazy array in the process; hnddc's own
error sent back from a worker; and the example of the chapter on many series
at once as it stands."""

import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, name

distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.array")
import hnddc.dask  # noqa: E402

CHAPTER = pathlib.Path(__file__).resolve().parents[2] / "doc" / "many-series.md"


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, dashboard_address=":0", silence_logs=50
    )
    with cluster, distributed.Client(cluster) as connected:
        yield connected


# These two come before the first test that starts the module's cluster, so
# that they run with no other client active: one starts a cluster of its
# own, the other computes in the process.
def test_an_error_of_read_series_reaches_a_client_as_the_same_exception(series):
    prefix, _ = series(2)
    with distributed.LocalCluster(n_workers=1, processes=False, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            future = client.submit(hnddc.read_series, prefix, None, NSLICES, NDETS, pure=False)
            with pytest.raises(hnddc.StreamError):
                future.result()


def test_a_lazy_array_of_a_series_with_a_gap_on_the_sync_scheduler(series):
    prefix, images = series([*range(7), *range(9, 12)])
    lazy, indices = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=3, return_indices=True)
    assert lazy.shape == (10, NSLICES, NDETS) and lazy.dtype == np.uint32
    assert lazy.chunks[0] == (3, 3, 3, 1) and indices == [*range(7), *range(9, 12)]
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), np.stack(images))
    np.testing.assert_array_equal(lazy[4:6].sum(axis=0).compute(scheduler="sync"), images[4].astype(np.uint64) + images[5])


@pytest.mark.parametrize("chunk", [1, 4, 30])
def test_the_lazy_array_is_read_series(client, series, chunk):
    indices = [*range(10), *range(12, 20)]
    prefix, images = series(indices)
    lazy, found = hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=chunk, return_indices=True)
    assert found == indices and lazy.shape == (18, NSLICES, NDETS)
    assert lazy.chunks[0] == tuple(min(chunk, 18 - k) for k in range(0, 18, chunk))
    np.testing.assert_array_equal(client.compute(lazy).result(), hnddc.read_series(prefix, None, NDETS, NSLICES, return_indices=True)[0])
    np.testing.assert_array_equal(client.compute(lazy).result(), np.stack(images))
    np.testing.assert_array_equal(client.compute(lazy[5:9]).result(), np.stack(images[5:9]))


def test_a_problem_in_a_chunk_reaches_the_client(client, series):
    prefix, _ = series(8)
    with name(prefix, 6).open("ab") as file:
        file.write(b"\0\0")
    lazy = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=4)
    # The first chunk is whole; the second holds the file with bytes after its stream.
    assert client.compute(lazy[:4]).result().shape == (4, NSLICES, NDETS)
    with pytest.raises(hnddc.StreamError) as caught:
        client.compute(lazy).result()
    assert (caught.value.file, caught.value.bytes_left) == (str(name(prefix, 6)), 2)
    relaxed = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=4, strict=False)
    assert client.compute(relaxed).result().shape == (8, NSLICES, NDETS)


def test_a_bridged_gap_is_told_when_the_array_is_made(client, series):
    prefix, _ = series([0, 1, 2, 5, 6])
    with pytest.warns(hnddc.GapWarning) as made:
        lazy = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=2)
    with pytest.warns(hnddc.GapWarning) as read:
        hnddc.read_series(prefix, None, NDETS, NSLICES)
    assert [str(w.message) for w in made] == [str(w.message) for w in read]
    assert made[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, return_indices=True)
        assert client.compute(lazy).result().shape == (5, NSLICES, NDETS)


def test_the_notes_of_a_task_reach_the_client_as_warnings(client, series):
    prefix, images = series(6)
    with name(prefix, 4).open("ab") as file:
        file.write(b"\0\0")
    with pytest.warns(hnddc.BytesAfterStreamWarning) as told:
        relaxed = hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=3, strict=False)
        np.testing.assert_array_equal(client.compute(relaxed).result(), np.stack(images))
    assert [str(w.message) for w in told] == [
        f"{name(prefix, 4)} has 2 zero bytes after its stream (1 of the 3 files of views 3 to 5 had bytes after"
        " their stream)"
    ]
    with pytest.raises(hnddc.StreamError):
        client.compute(hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=3)).result()


def test_a_task_counts_the_views_of_its_chunk(client, series):
    prefix, _ = series(12)
    for index in (7, 9):
        with name(prefix, index).open("ab") as file:
            file.write(b"\0\0")
    with pytest.warns(hnddc.BytesAfterStreamWarning) as told:
        client.compute(hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=3, strict=False)).result()
    note = "{} has 2 zero bytes after its stream ({})"
    assert sorted(str(w.message) for w in told) == [
        note.format(name(prefix, 7), "1 of the 3 files of views 6 to 8 had bytes after their stream"),
        note.format(name(prefix, 9), "1 of the 3 files of views 9 to 11 had bytes after their stream"),
    ]


def zero_second_half(path):
    """A view as a writer that set its length first leaves it: the second half zero bytes."""
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2] + bytes(len(data) - len(data) // 2))


def bytes_after(path):
    with path.open("ab") as file:
        file.write(b"\0\0")


@pytest.mark.parametrize(
    "damage, given, raised",
    [(zero_second_half, dict(category=hnddc.UnwrittenViewWarning), hnddc.UnwrittenViewWarning),
     (bytes_after, dict(category=hnddc.BytesAfterStreamWarning), hnddc.BytesAfterStreamWarning),
     (zero_second_half, dict(category=hnddc.HnddcWarning), hnddc.UnwrittenViewWarning),
     (bytes_after, dict(message=".*Proj_00004"), hnddc.BytesAfterStreamWarning),
     (bytes_after, dict(category=hnddc.UnwrittenViewWarning), None),
     (bytes_after, dict(message=".*Proj_00005"), None)],
    ids=["unwritten", "bytes after", "base class", "message", "another class", "another message"],
)
def test_an_error_filter_when_the_array_is_made_stops_compute(client, series, damage, given, raised):
    prefix, _ = series(6)
    damage(name(prefix, 4))
    with warnings.catch_warnings():
        warnings.filterwarnings("error", **given)
        lazy = hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=3, strict=False)
    # On the cluster, and on threads once the filter made with the array is gone.
    for compute in (lambda: client.compute(lazy).result(), lambda: lazy.compute(scheduler="threads")):
        if raised is None:
            with pytest.warns(hnddc.HnddcWarning):
                assert compute().shape == (6, NSLICES, NDETS)
        else:
            with pytest.raises(raised, match=re.escape(str(name(prefix, 4)))):
                compute()


def test_an_ignore_filter_when_the_array_is_made_keeps_the_warning_from_the_client(client, series):
    prefix, _ = series(6)
    bytes_after(name(prefix, 4))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", category=hnddc.BytesAfterStreamWarning)
        lazy = hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=3, strict=False)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        assert client.compute(lazy).result().shape == (6, NSLICES, NDETS)
        assert lazy.compute(scheduler="threads").shape == (6, NSLICES, NDETS)
    assert [w for w in told if issubclass(w.category, hnddc.HnddcWarning)] == []


def test_nothing_found_raises_at_once(tmp_path):
    with pytest.raises(FileNotFoundError):
        hnddc.dask.read_series(tmp_path / "Proj_", ndets=NDETS, nslices=NSLICES)


def test_the_chapter_example(tmp_path, series):
    text = CHAPTER.read_text()
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S)
    at = next(k for k, (kind, body) in enumerate(blocks) if kind == "python" and "hnddc.dask.read_series" in body)
    script, output = blocks[at][1], blocks[at + 1][1]
    work = tmp_path / "work"
    series(90, folder=work / "big")
    (tmp_path / "example.py").write_text(script)
    done = subprocess.run(
        [sys.executable, str(tmp_path / "example.py")], cwd=work, capture_output=True, text=True, timeout=300,
        stdin=subprocess.DEVNULL,
    )
    assert (done.returncode, done.stdout) == (0, output), done.stderr


@pytest.mark.parametrize(
    "chunks, expected",
    [(4, (4, 4, 4, 4, 2)), ((5, 5, 8), (5, 5, 8)), ((3, 5, 10), (3, 5, 10)), (-1, (18,)), (None, (18,)),
     ((6, -1, -1), (6, 6, 6)), ((6, NSLICES, NDETS), (6, 6, 6)), ({0: 9}, (9, 9)), (np.int64(7), (7, 7, 4))],
    ids=["int", "view counts", "three view counts", "-1", "None", "per axis", "per axis whole", "dict", "numpy int"],
)
def test_chunks_along_the_views_as_dask_takes_them(client, series, chunks, expected):
    prefix, images = series(18)
    lazy = hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=chunks)
    assert lazy.chunks == (expected, (NSLICES,), (NDETS,))
    np.testing.assert_array_equal(client.compute(lazy).result(), np.stack(images))


def test_auto_chunks_follow_the_array_chunk_size(series):
    dask = pytest.importorskip("dask")
    prefix, _ = series(18)
    image_bytes = NSLICES * NDETS * 4
    with dask.config.set({"array.chunk-size": f"{5 * image_bytes}B"}):
        assert hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS)).chunks[0] == (5, 5, 5, 3)
        assert hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks="auto").chunks[0] == (5, 5, 5, 3)
    # By default, 128 MiB of views: all 18 small ones in one chunk.
    assert hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS)).chunks[0] == (18,)


@pytest.mark.parametrize(
    "chunks, error, message",
    [((4, 10, -1), ValueError, "would split the images"), ((4, -1, 8), ValueError, "would split the images"),
     ({1: 4}, ValueError, "would split the images"), ((5, 5), ValueError, ""), (0, ValueError, "chunks is 0"),
     (2.5, TypeError, "chunks must be an integer")],
    ids=["rows", "columns", "dict of rows", "counts that do not add up", "0", "float"],
)
def test_chunks_that_split_images_are_refused(series, chunks, error, message):
    prefix, _ = series(18)
    with pytest.raises(error, match=message):
        hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunks=chunks)


def test_chunk_is_the_older_name_of_chunks(series):
    prefix, _ = series(10)
    with pytest.warns(DeprecationWarning, match="chunks="):
        assert hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunk=4).chunks[0] == (4, 4, 2)
    with pytest.raises(TypeError, match="chunks= alone"):
        hnddc.dask.read_series(prefix, shape=(NSLICES, NDETS), chunk=4, chunks=3)


def test_the_headers_as_a_second_lazy_array_from_the_same_tasks(client, tmp_path):
    prefix = str(tmp_path / "Proj_")
    images, headers = [], []
    for index in range(9):
        image = np.full((NSLICES, NDETS), 100 + index, np.uint32)
        image[index % NSLICES, 3] = 7
        header = np.full(hnddc.HEADER_BYTES, index, np.uint8)
        name(prefix, index).write_bytes(header.tobytes() + hnddc.encode(image))
        images.append(image)
        headers.append(header)
    lazy, indices, lazy_headers = hnddc.dask.read_series(
        prefix, shape=(NSLICES, NDETS), chunks=4, rows=slice(0, 20), return_indices=True, return_headers=True
    )
    assert indices == list(range(9))
    assert lazy.shape == (9, 20, NDETS) and lazy_headers.shape == (9, hnddc.HEADER_BYTES)
    assert lazy_headers.dtype == np.uint8 and lazy_headers.chunks == ((4, 4, 1), (hnddc.HEADER_BYTES,))
    # Computed together, one task a chunk reads both.
    got, got_headers = client.compute([lazy, lazy_headers], sync=True)
    np.testing.assert_array_equal(got, np.stack(images)[:, :20])
    np.testing.assert_array_equal(got_headers, np.stack(headers))
    graph = dict(lazy_headers.__dask_graph__()) | dict(lazy.__dask_graph__())
    reads = [key for key in graph if isinstance(key, tuple) and str(key[0]).startswith("hnddc-read-chunk-")]
    assert len(reads) == 3
    np.testing.assert_array_equal(client.compute(lazy_headers[5:7]).result(), np.stack(headers[5:7]))


def test_a_repeated_view_in_a_chunk_reaches_the_client(client, series):
    """Repeats are seen within a chunk, whose task reads its views together."""
    prefix, _ = series(6)
    name(prefix, 5).write_bytes(name(prefix, 3).read_bytes())
    with pytest.warns(hnddc.RepeatedViewWarning) as told:
        client.compute(hnddc.dask.read_series(prefix, ndets=NDETS, nslices=NSLICES, chunks=3)).result()
    assert [str(w.message) for w in told if w.category is hnddc.RepeatedViewWarning] == [
        f"{name(prefix, 5)} has the same stream as {name(prefix, 3)}"
    ]
