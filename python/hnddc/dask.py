"""A series as a lazy Dask array: hnddc.dask.read_series is to
hnddc.read_series what dask.dataframe.read_csv is to pandas'. Needs Dask
(dask.array); hnddc itself imports and works without it."""

from __future__ import annotations

import hashlib
import operator
import os
import warnings
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, Literal, SupportsIndex, Union, overload

import numpy as np

import hnddc
from hnddc import _dimensions, _hnddc, _integer, _Path, _rows, _Rows

if TYPE_CHECKING:
    from dask.array.core import Array

__all__ = ["read_series"]

# chunks=: along the views, as Dask takes them: a view count, a tuple of view
# counts, "auto" (sized by Dask's array.chunk-size), or -1 or None for one
# chunk; or one of those for each of the three axes, rows and columns whole.
_Chunks = Union[SupportsIndex, str, None, Sequence[Any], Mapping[int, Any]]


def _read_chunk(
    files: list[str], ndets: int, nslices: int, strict: bool, threads: int, rows: int | slice | None, headers: bool
) -> Any:
    """One chunk: its files read by the library, in the task, on the worker;
    (images, headers) when the headers are asked for too. The warnings of
    the read are given where the task runs and, through distributed.warn on
    a worker of a cluster, on its client too, as warnings of the same
    classes."""
    kept: list[tuple[str, str]] = []
    images, header_bytes = _hnddc.read_files(
        files, ndets, nslices, strict, None, threads, warnings=kept, rows=rows, return_headers=headers
    )
    for category, message in kept:
        _warn(message, getattr(hnddc, category))
    return (images, header_bytes) if headers else images


def _warn(message: str, category: type[Warning]) -> None:
    """A warning where the task runs and, on a worker, on the clients of its
    scheduler too."""
    try:
        from distributed import warn
    except ImportError:
        warnings.warn(message, category)
    else:
        warn(message, category)


def _view_counts(chunks: Sequence[Any], views: int) -> bool:
    """Whether a sequence of chunks is one of view counts (summing to the
    views) rather than one chunking for each axis."""
    return all(isinstance(c, (int, np.integer)) for c in chunks) and sum(chunks) == views


def _chunks_of_views(chunks: _Chunks, views: int, rows: int, width: int) -> tuple[int, ...]:
    """The view counts of the chunks, from chunks= as Dask's normalize_chunks
    takes it. The images stay whole: a chunking of their rows or columns is
    refused."""
    from dask.array.core import normalize_chunks

    axes: tuple[Any, ...]
    if isinstance(chunks, Mapping):
        axes = (chunks.get(0, "auto"), chunks.get(1, -1), chunks.get(2, -1))
    elif isinstance(chunks, Sequence) and not isinstance(chunks, str) and len(chunks) == 3 and not _view_counts(
        chunks, views
    ):
        axes = tuple(chunks)
    else:
        axes = (chunks, -1, -1)
    along = axes[0]
    if not (along is None or isinstance(along, (str, Sequence))):
        along = _integer(along, "chunks")
        if along == 0 or along < -1:
            raise ValueError(_hnddc.chunks_count_text(along))
    normalized = normalize_chunks(  # type: ignore[no-untyped-call]
        (along, *axes[1:]), (views, rows, width), dtype=np.uint32, previous_chunks=None
    )
    if normalized[1] != (rows,) or normalized[2] != (width,):
        raise ValueError(_hnddc.chunks_split_text(repr(chunks)))
    return tuple(int(c) for c in normalized[0])


@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    chunks: _Chunks = "auto",
    chunk: SupportsIndex | None = None,
    threads: SupportsIndex = 1,
    return_indices: Literal[False] = False,
    return_headers: Literal[False] = False,
) -> Array: ...
@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    chunks: _Chunks = "auto",
    chunk: SupportsIndex | None = None,
    threads: SupportsIndex = 1,
    return_indices: Literal[True],
    return_headers: Literal[False] = False,
) -> tuple[Array, list[int]]: ...
@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    chunks: _Chunks = "auto",
    chunk: SupportsIndex | None = None,
    threads: SupportsIndex = 1,
    return_indices: Literal[False] = False,
    return_headers: Literal[True],
) -> tuple[Array, Array]: ...
@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    chunks: _Chunks = "auto",
    chunk: SupportsIndex | None = None,
    threads: SupportsIndex = 1,
    return_indices: Literal[True],
    return_headers: Literal[True],
) -> tuple[Array, list[int], Array]: ...
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    chunks: _Chunks = "auto",
    chunk: SupportsIndex | None = None,
    threads: SupportsIndex = 1,
    return_indices: bool = False,
    return_headers: bool = False,
) -> Array | tuple[Array, list[int]] | tuple[Array, Array] | tuple[Array, list[int], Array]:
    """The series as a dask.array.Array of shape (views, nslices, ndets),
    uint32, the lazy twin of hnddc.read_series with the same arguments.

    The scan (hnddc.series_files) runs here, at once, so the array's length
    is known and a prefix that finds nothing raises FileNotFoundError here.
    chunks= chunks the views as Dask does: an int (views a chunk), a tuple of
    view counts, "auto" (the default: as many views as Dask's
    array.chunk-size holds, 128 MiB unless configured), -1 or None for one
    chunk; or a chunking of each axis, (30, -1, -1), whose rows and columns
    stay whole: a chunk is whole images, and a chunking that splits them is a
    ValueError. chunk=N, the older name, is chunks=N (a DeprecationWarning).
    Each chunk is read by one task through the library on a worker, on
    `threads` threads of its own (1 by default: Dask's workers are the
    parallelism). A problem with a file (a StreamError, bytes after a stream
    unless strict=False, ...) is raised in its task and reaches the caller as
    Dask passes it on, when the chunk is computed. With strict=False, the
    warnings a task meets (a BytesAfterStreamWarning, an
    UnwrittenViewWarning, once a kind a chunk) are given on the worker and,
    with distributed, on the client too, as warnings of the same classes;
    the client gives them from its own thread as they arrive, so
    warnings.catch_warnings and filters of the process apply. rows= reads
    part of each image, as hnddc.read_series does.

    With return_indices=True the result is (array, indices), the index of
    each view's file; without, a GapWarning here for gaps the scan bridged,
    as read_series gives. With return_headers=True, (array, headers),
    headers a second lazy array, (views, 1024) uint8, chunked as the images
    along the views, whose chunks come from the same tasks: computed
    together (dask.compute(array, headers)) each file is opened once; with
    both, (array, indices, headers). Dimensions left out are found here from
    the first views, as read_series finds them.
    """
    try:
        from dask.array.core import Array
    except ImportError as error:
        raise ImportError(_hnddc.needs_dask_text()) from error

    width, height = _dimensions(ndets, nslices, shape)
    if chunk is not None:
        if chunks != "auto":
            raise TypeError(_hnddc.chunk_and_chunks_text())
        warnings.warn(_hnddc.chunk_renamed_text(), DeprecationWarning, stacklevel=2)
        chunks = _integer(chunk, "chunk")
        if chunks < 1:
            raise ValueError(_hnddc.chunk_count_text(chunks))
    workers = _integer(threads, "threads")
    picked = _rows(rows)
    if isinstance(prefix, Sequence) and not isinstance(prefix, (str, bytes)):
        if nviews is not None or _integer(first, "first") != 0:
            raise TypeError(_hnddc.list_takes_no_nviews_text())
        files = [os.fsdecode(path) for path in prefix]
        indices = list(range(len(files)))
    else:
        # The scan runs here, on the client, and warns here of the gaps it
        # bridged, as hnddc.read_series does.
        views = hnddc._ALL_VIEWS if nviews is None else _integer(nviews, "nviews")
        found = _hnddc.series_files(hnddc._prefix(prefix), views, _integer(first, "first"), tell_gaps=not return_indices)
        indices = [index for index, _ in found]
        files = [name for _, name in found]
    # The dimensions left out are found here, from the first views, so that the
    # array's shape is known before any chunk is read.
    width, height = _hnddc.series_dimensions(files, width, height)
    kept = _hnddc.row_count(picked, height)
    counts = _chunks_of_views(chunks, len(files), kept, width)
    headers = bool(return_headers)
    # The same series read the same way is the same array to Dask.
    token = hashlib.sha1(repr((files, width, height, bool(strict), counts, picked, headers)).encode()).hexdigest()
    name = "hnddc-read-series-" + token
    groups: list[list[str]] = []
    start = 0
    for count in counts:
        groups.append(files[start : start + count])
        start += count
    tasks = [(_read_chunk, group, width, height, bool(strict), workers, picked, headers) for group in groups]
    meta = np.empty((0, 0, 0), dtype=np.uint32)
    if not headers:
        graph: dict[Any, Any] = {(name, k, 0, 0): task for k, task in enumerate(tasks)}
        array = Array(graph, name, (counts, (kept,), (width,)), dtype=np.uint32, meta=meta)  # type: ignore[no-untyped-call]
        return (array, indices) if return_indices else array
    # One task a chunk reads both; the chunks of each array are taken from it.
    read = "hnddc-read-chunk-" + token
    header_name = "hnddc-read-headers-" + token
    graph = {(read, k): task for k, task in enumerate(tasks)}
    graph.update({(name, k, 0, 0): (operator.getitem, (read, k), 0) for k in range(len(tasks))})
    graph.update({(header_name, k, 0): (operator.getitem, (read, k), 1) for k in range(len(tasks))})
    array = Array(graph, name, (counts, (kept,), (width,)), dtype=np.uint32, meta=meta)  # type: ignore[no-untyped-call]
    header_array = Array(  # type: ignore[no-untyped-call]
        graph, header_name, (counts, (hnddc.HEADER_BYTES,)), dtype=np.uint8, meta=np.empty((0, 0), np.uint8)
    )
    return (array, indices, header_array) if return_indices else (array, header_array)
