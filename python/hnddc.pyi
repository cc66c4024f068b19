"""HND projections: the stream, the series, the count-rate corrections.

An HND file is a 1024-byte header and a lossless stream of one detector image
of ndets columns by nslices rows of 32-bit pixels. These are the functions the
hnddc program runs on, with its rules. Images are uint32 arrays of shape
(nslices, ndets), row 0 first.
"""

import os
import sys
from typing import Literal, overload

import numpy as np
import numpy.typing as npt

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

__version__: str

HEADER_BYTES: int
"""Bytes of the header before the stream in an HND file: 1024."""

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class StreamError(ValueError):
    """An HND stream that cannot be decoded."""

    status: str | None
    """"invalid_code" (a code 3 at `pixel`) or "truncated" (the data ends
    before the stored value or difference of `pixel`)."""
    pixel: int | None
    """Where decoding stopped, row * ndets + column."""
    file: str | None
    """The file that holds the stream; None for decode()."""

class ConversionError(RuntimeError):
    """A problem that ended convert_series(); str() is the program's line."""

    file: str | None
    """The file or folder the problem is about."""
    line: str | None
    """The line the hnddc program prints for it, without its line end."""
    kind: str | None
    """"vanished", "cannot_open", "not_regular", "too_small", "read_failed",
    "short_read", "stream_failed", "create_failed", "write_failed" or
    "sync_failed"."""
    errno: int | None
    """The system's error number, or None where the system gave none."""

@overload
def decode(
    data: Buffer, ndets: int, nslices: int, *, return_consumed: Literal[False] = False
) -> npt.NDArray[np.uint32]: ...
@overload
def decode(
    data: Buffer, ndets: int, nslices: int, *, return_consumed: Literal[True]
) -> tuple[npt.NDArray[np.uint32], int]: ...
def decode(
    data: Buffer, ndets: int, nslices: int, *, return_consumed: bool = False
) -> npt.NDArray[np.uint32] | tuple[npt.NDArray[np.uint32], int]:
    """Decodes one stream, read where it lies, into a new (nslices, ndets)
    uint32 array; with return_consumed, also the bytes the stream took.

    Raises StreamError (a ValueError, with .status and .pixel) for an invalid
    code or a stream that ends early, ValueError for dimensions outside the
    format (ndets < 1, nslices < 2, too large); memory that is not one
    contiguous run is refused by its owner (BufferError from a memoryview,
    ValueError from a numpy array)."""

def encode(image: npt.NDArray[np.uint32]) -> bytes:
    """Encodes a 2-D uint32 array (any strides or byte order) as a stream.

    Raises TypeError for pixels other than uint32, ValueError for an array
    that is not 2-D or has fewer than 2 rows or no column."""

def read(path: _Path, ndets: int = 1024, nslices: int = 768) -> npt.NDArray[np.uint32]:
    """Reads one HND file with the program's size rules into a new
    (nslices, ndets) uint32 array.

    Warns (UserWarning) for a file of exactly ndets * nslices + 1024 bytes,
    which is read from its first byte, and for bytes after the stream.
    Raises FileNotFoundError; OSError with .errno for a file the system will
    not open or read, and with the program's line for one that is not a
    regular file; ValueError with the program's line for a file too small or
    cut while read, and for ndets < 1, nslices < 2 or an image too large to
    address; StreamError with the
    program's line, .status, .pixel and .file for a bad stream."""

def read_series(
    prefix: _Path, nviews: int = 1000, ndets: int = 1024, nslices: int = 768, first: int = 0
) -> npt.NDArray[np.uint32]:
    """Scans for PREFIX%5.5d.hnd from index `first` as the program does (at
    most nviews files, 101 missing indices in a row end it) and decodes every
    file found, on as many threads as there are cores, into one new
    (found, nslices, ndets) uint32 array.

    Raises as read() does, for the first file by index that fails, and
    OSError for a scan candidate that exists but cannot be opened or is not a
    regular file. Warns when nothing is found, and once for files with bytes
    after their stream."""

def convert_series(
    prefix: _Path,
    nviews: int = 1000,
    ndets: int = 1024,
    nslices: int = 768,
    first: int = 0,
    out: _Path | None = None,
    mhd: bool = False,
    sync: bool = False,
) -> tuple[int, str | None]:
    """Converts a series as the program does, each NAME.hnd to NAME.hnddc
    (or into the folder `out`), with the series' MetaImage header for mhd and
    every output on stable storage for sync. Returns (count, last_output),
    last_output None when nothing was written.

    Raises ConversionError (a RuntimeError; the program's line, .file, .line,
    .kind, .errno) for the problem that ended the run, ValueError with the
    program's line for settings a run cannot start with. Warns with the
    program's line for a file of exactly the threshold size, once for files
    with bytes after their stream, and when nothing is found. Ctrl-C stops it
    once the output being written is in place; a process ended by a signal
    may leave that output's temporary, .hnddc-XXXXXX."""

def time_to_seconds(text: str) -> float:
    """Reads "HH:MM:SS" as (hours * 60 + minutes) * 60 + seconds, the fields
    taken by position. Raises ValueError for a text with no ':' or whose
    first ':' is its first or second character."""

@overload
def deadtime_factor(m: float) -> float: ...
@overload
def deadtime_factor(m: npt.ArrayLike) -> npt.NDArray[np.float64] | float: ...
def deadtime_factor(m: float | npt.ArrayLike) -> float | npt.NDArray[np.float64]:
    """The factor n/m from a measured rate m (events per second) to the true
    rate n for a paralysable dead time of 2.8 us; a float for a number, a new
    float64 array of the same shape for an array."""

def decay_factors(times: npt.ArrayLike, duration: float) -> npt.NDArray[np.float32]:
    """The decay factor of each frame time (seconds to the frame's middle) for
    frames of `duration` seconds and a half-life of 6 h, as a new float32 array
    of the shape of `times`."""
