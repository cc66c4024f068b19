"""The compiled part of the package hnddc. Its functions take plain
arguments, as hnddc's own functions pass them: import hnddc instead."""

import os
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from . import Fit

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Image = npt.NDArray[np.uint32]
_Headers = npt.NDArray[np.uint8]
_Rows = int | slice | None

__version__: str

HEADER_BYTES: int
"""Bytes of the header before the stream in an HND file: 1024."""

class StreamError(ValueError):
    """An HND stream that does not fit its dimensions."""

    status: str | None
    """"invalid_code" (a code 3 at `pixel`), "truncated" (the data ends
    before the stored value or difference of `pixel`),
    "bytes_after_stream" (the stream ends before the data does) or
    "unwritten" (zero bytes to the end that reach into the stream, a
    difference stored wider than it needs at `pixel`, or a file that changed
    while it was read)."""
    pixel: int | None
    """Where decoding stopped, row * ndets + column; None for bytes after the
    stream."""
    file: str | None
    """The file that holds the stream; None for decode()."""
    fits: list[Fit]
    """The Fit pairs (.ndets, .nslices, .shape) found to fit the stream
    instead."""
    bytes_left: int | None
    """For "bytes_after_stream", the bytes after the stream."""

class FitError(ValueError):
    """Dimensions left out that cannot be found from the streams."""

    file: str | None
    """The view that decided it."""
    fits: list[Fit]
    """The Fit pairs (.ndets, .nslices, .shape) that fit it exactly, widest
    first."""

class ConversionError(RuntimeError):
    """A problem that ended convert_series(); str() is the program's line."""

    file: str | None
    """The file or folder the problem is about."""
    line: str | None
    """The line the hnddc program prints for it, without its line end."""
    kind: str | None
    """"vanished", "cannot_open", "not_regular", "too_small", "read_failed",
    "short_read", "stream_failed", "bytes_after_stream" (zero padding
    too), "unwritten" (a file changed while it was read too; these two end a
    strict run before the view's output is placed), "create_failed", "write_failed", "sync_failed", "not_fitted" (the
    dimensions left out could not be found) or "not_fitting" (a view that
    does not fit the dimensions found)."""
    errno: int | None
    """The system's error number, or None where the system gave none."""
    fits: list[Fit]
    """For a view whose stream does not fit the dimensions in force, the Fit
    pairs (.ndets, .nslices, .shape) it fits exactly instead."""
    last_in_place: str | None
    """Where the run stopped at a view after others were put in place, the
    last view (its input file) whose output is in place; otherwise None."""
    go_on_first: int | None
    """Then the first= a rerun goes on from: the index of the view the run
    stopped at; otherwise None."""
    go_on_nviews: int | None
    """Then, where nviews was given, the nviews= left: the views of it not
    converted; otherwise None."""

def decode(
    data: npt.ArrayLike | bytes | bytearray | memoryview,
    ndets: int,
    nslices: int,
    strict: bool,
    return_consumed: bool,
    shape_given: bool = ...,
    rows: _Rows = ...,
) -> _Image | tuple[_Image, int]:
    """See hnddc.decode."""

def encode(image: npt.ArrayLike) -> bytes:
    """See hnddc.encode."""

def read(
    path: _Path,
    ndets: int | None,
    nslices: int | None,
    strict: bool,
    out: _Image | None,
    shape_given: bool = ...,
    held: bytes | None = ...,
    rows: _Rows = ...,
    return_header: bool = ...,
) -> _Image | tuple[_Image, _Headers]:
    """See hnddc.read; `held`, the bytes of a file object named `path`."""

def read_series(
    prefix: _Path,
    nviews: int,
    ndets: int | None,
    nslices: int | None,
    first: int,
    strict: bool,
    out: _Image | None,
    threads: int,
    tell_gaps: bool,
    shape_given: bool = ...,
    rows: _Rows = ...,
    return_headers: bool = ...,
) -> tuple[_Image, list[int], _Headers | None]:
    """See hnddc.read_series; returns (images, indices, headers)."""

def read_files(
    paths: Sequence[_Path],
    ndets: int | None,
    nslices: int | None,
    strict: bool,
    out: _Image | None,
    threads: int,
    shape_given: bool = ...,
    warnings: list[tuple[str, str]] | None = ...,
    rows: _Rows = ...,
    return_headers: bool = ...,
    first_view: int | None = ...,
) -> tuple[_Image, _Headers | None]:
    """See hnddc.read_series, given a list of files; returns (images,
    headers). With a list `warnings`, the warnings are appended to it as
    (class name in hnddc, message) instead of being given; with
    `first_view`, the files are a part of a series from that position on,
    which the warnings' counts name."""

def row_count(rows: _Rows, nslices: int) -> int:
    """The rows that rows= keeps of an image."""

def series_dimensions(paths: Sequence[_Path], ndets: int | None, nslices: int | None) -> tuple[int, int]:
    """The dimensions of a series' first views, given or found."""

def fit_stream(data: npt.ArrayLike | bytes | bytearray | memoryview) -> list[Fit]:
    """See hnddc.fit_dimensions."""

def fit_file(path: _Path) -> list[Fit]:
    """See hnddc.fit_dimensions."""

def picture(
    images: npt.NDArray[Any], indices: Sequence[int], marked: Sequence[Sequence[Any]], facts: dict[str, Any]
) -> npt.NDArray[np.uint8]:
    """See hnddc.picture."""

def series_files(prefix: _Path, nviews: int, first: int, tell_gaps: bool = ...) -> list[tuple[int, str]]:
    """See hnddc.series_files."""

def convert_series(
    prefix: _Path,
    nviews: int,
    ndets: int | None,
    nslices: int | None,
    first: int,
    out: _Path | None,
    mhd: bool,
    sync: bool,
    strict: bool,
    shape_given: bool = ...,
    threads: int = ...,
) -> tuple[int, str]:
    """See hnddc.convert_series."""

def follow(
    prefix: _Path,
    nviews: int | None,
    ndets: int | None,
    nslices: int | None,
    first: int,
    timeout: float,
    strict: bool,
    threads: int,
    shape_given: bool = ...,
    rows: _Rows = ...,
    return_headers: bool = ...,
) -> object:
    """See hnddc.follow; returns the watch its generator takes the views from
    with follow_next."""

def follow_next(watch: object) -> tuple[int, _Image] | tuple[int, _Image, _Headers] | None:
    """The next view of a watch hnddc.follow made, (index, image) or (index,
    image, header); None at the end."""

def follow_close(watch: object) -> None:
    """Gives back the folder's watch; follow_next then gives None."""

def time_to_seconds(text: str) -> float:
    """Reads "HH:MM:SS" as (hours * 60 + minutes) * 60 + seconds, the fields
    taken by position. Raises ValueError for a text with no ':' or whose
    first ':' is its first or second character."""

def deadtime_factor(m: float | npt.ArrayLike) -> float | npt.NDArray[np.float64]:
    """The factor n/m from a measured rate m (events per second) to the true
    rate n for a paralysable dead time of 2.8 us; a float for a number, a new
    float64 array of the same shape for an array."""

def decay_factors(times: npt.ArrayLike, duration: float) -> npt.NDArray[np.float32]:
    """The decay factor of each frame time (seconds to the frame's middle) for
    frames of `duration` seconds and a half-life of 6 h, as a new float32 array
    of the shape of `times`."""

# The words of the checks the Python part makes of its own arguments.
def not_integer_text(argument: str, type: str) -> str: ...
def not_seconds_text(argument: str, type: str) -> str: ...
def dimensions_twice_text() -> str: ...
def shape_not_pair_text(shape: str) -> str: ...
def decode_needs_dimensions_text() -> str: ...
def text_mode_text() -> str: ...
def list_takes_no_nviews_text() -> str: ...
def needs_dask_text() -> str: ...
def chunk_and_chunks_text() -> str: ...
def chunk_renamed_text() -> str: ...
def chunk_count_text(chunk: int) -> str: ...
def chunks_count_text(chunks: int) -> str: ...
def chunks_split_text(chunks: str) -> str: ...
