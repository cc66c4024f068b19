"""A series as a lazy Dask array: hnddc.dask.read_series is to
hnddc.read_series what dask.dataframe.read_csv is to pandas'. Needs Dask
(dask.array); hnddc itself imports and works without it."""

from __future__ import annotations

import hashlib
import os
import warnings
from collections.abc import Sequence
from typing import Any, Literal, overload

import numpy as np

import hnddc
from hnddc import _dimensions, _hnddc, _integer, _Path

__all__ = ["read_series"]


def _read_chunk(files: list[str], ndets: int, nslices: int, strict: bool, threads: int) -> Any:
    """One chunk: its files read by the library, in the task, on the worker.
    The warnings of the read are given where the task runs and, through
    distributed.warn on a worker of a cluster, on its client too, as
    warnings of the same classes."""
    kept: list[tuple[str, str]] = []
    images = _hnddc.read_files(files, ndets, nslices, strict, None, threads, warnings=kept)
    for category, message in kept:
        _warn(message, getattr(hnddc, category))
    return images


def _warn(message: str, category: type[Warning]) -> None:
    """A warning where the task runs and, on a worker, on the clients of its
    scheduler too."""
    try:
        from distributed import warn
    except ImportError:
        warnings.warn(message, category)
    else:
        warn(message, category)


@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: int | None = None,
    ndets: int | None = None,
    nslices: int | None = None,
    first: int = 0,
    *,
    shape: Sequence[int] | None = None,
    strict: bool = True,
    chunk: int = 30,
    threads: int = 1,
    return_indices: Literal[False] = False,
) -> Any: ...
@overload
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: int | None = None,
    ndets: int | None = None,
    nslices: int | None = None,
    first: int = 0,
    *,
    shape: Sequence[int] | None = None,
    strict: bool = True,
    chunk: int = 30,
    threads: int = 1,
    return_indices: Literal[True],
) -> tuple[Any, list[int]]: ...
def read_series(
    prefix: _Path | Sequence[_Path],
    nviews: int | None = None,
    ndets: int | None = None,
    nslices: int | None = None,
    first: int = 0,
    *,
    shape: Sequence[int] | None = None,
    strict: bool = True,
    chunk: int = 30,
    threads: int = 1,
    return_indices: bool = False,
) -> Any:
    """The series as a dask.array.Array of shape (views, nslices, ndets),
    uint32, the lazy twin of hnddc.read_series with the same arguments.

    The scan (hnddc.series_files) runs here, at once, so the array's length
    is known and a prefix that finds nothing raises FileNotFoundError here.
    The array has chunks of `chunk` views (the last may be shorter), each read
    by one task through the library on a worker, on `threads` threads of its
    own (1 by default: Dask's workers are the parallelism). A problem with a
    file (a StreamError, bytes after a stream unless strict=False, ...) is
    raised in its task and reaches the caller as Dask passes it on, when the
    chunk is computed. With strict=False, the warnings a task meets (a
    BytesAfterStreamWarning, an UnwrittenViewWarning, once a kind a chunk)
    are given on the worker and, with distributed, on the client too, as
    warnings of the same classes; the client gives them from its own
    thread as they arrive, so warnings.catch_warnings and filters of the
    process apply. With return_indices=True the result is (array,
    indices), the index of each view's file; without, a GapWarning here
    for gaps the scan bridged, as read_series gives. Dimensions left out
    are found here from the first views, as read_series finds them.
    """
    try:
        from dask.array.core import Array
    except ImportError as error:
        raise ImportError("hnddc.dask.read_series needs Dask's arrays: python3-dask, or pip install hnddc[dask]") from error

    width, height = _dimensions(ndets, nslices, shape)
    size = _integer(chunk, "chunk")
    if size < 1:
        raise ValueError(f"chunk is {size}; it must be 1 or more")
    workers = _integer(threads, "threads")
    if isinstance(prefix, Sequence) and not isinstance(prefix, (str, bytes)):
        if nviews is not None or first != 0:
            raise TypeError("nviews and first are not taken with a list of files; give ndets and nslices by name")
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
    width, height = _hnddc.series_dimensions(files[:4], width, height)
    # The same series read the same way is the same array to Dask.
    token = hashlib.sha1(repr((files, width, height, bool(strict), size)).encode()).hexdigest()
    name = "hnddc-read-series-" + token
    groups = [files[k : k + size] for k in range(0, len(files), size)]
    graph = {
        (name, k, 0, 0): (_read_chunk, group, width, height, bool(strict), workers) for k, group in enumerate(groups)
    }
    chunks = (tuple(len(group) for group in groups), (height,), (width,))
    array = Array(  # type: ignore[no-untyped-call]
        graph, name, chunks, dtype=np.uint32, meta=np.empty((0, 0, 0), dtype=np.uint32)
    )
    return (array, indices) if return_indices else array
