"""HND projections: the stream, the series, the count-rate corrections.

An HND file is a 1024-byte header and a lossless stream of one detector image
of ndets columns by nslices rows of 32-bit pixels. The functions here are the
ones the hnddc program runs on, with its rules: the same scan of a numbered
series PREFIX00000.hnd, PREFIX00001.hnd, ..., the same size rules and checks,
and the same outputs.

  decode, encode          one stream, from and to bytes
  read, read_series       one file, or a whole series as one array
  follow                  a series as it is written, each view once complete
  series_files            the files of a series, each with its index
  fit_dimensions          the dimensions a stream or a file fits exactly, as Fit pairs
  convert_series          the program's conversion of a series to raw files
  picture                 the program's -png picture of views in hand
  time_to_seconds, deadtime_factor, decay_factors
                          the count-rate corrections
  hnddc.dask.read_series  a series as a lazy Dask array (needs Dask)

Images are numpy uint32 arrays of shape (nslices, ndets), row 0 first; where a
shape is asked for (shape=), it is in that order, and Fit.shape gives it.
Integers are anything operator.index takes (int, numpy's integers). rows=
reads only some rows of each image; return_header=True and
return_headers=True give the files' 1024 header bytes, from the same read. Problems are exceptions: a stream that does not fit its
dimensions is a StreamError, and so are bytes after it and a view that looks
unwritten unless strict=False;
warnings are of the classes below HnddcWarning. Decoding and conversion let go
of the interpreter lock, so other Python threads run meanwhile.
"""

from __future__ import annotations

import io
import numbers
import operator
import os
import pathlib
from collections.abc import Generator, Iterable, Sequence
from typing import IO, Any, Literal, NamedTuple, SupportsIndex, Union, overload

import numpy as np
import numpy.typing as npt

from . import _hnddc
from ._hnddc import (
    HEADER_BYTES,
    ConversionError,
    FitError,
    StreamError,
    __version__,
    decay_factors,
    deadtime_factor,
    time_to_seconds,
)

__all__ = [
    "HEADER_BYTES",
    "BytesAfterStreamWarning",
    "ConversionError",
    "Fit",
    "FitError",
    "GapWarning",
    "HnddcWarning",
    "RepeatedViewWarning",
    "SameSizeWarning",
    "StreamError",
    "TemporariesRemovedWarning",
    "UnwrittenViewWarning",
    "__version__",
    "convert_series",
    "decay_factors",
    "deadtime_factor",
    "decode",
    "encode",
    "fit_dimensions",
    "follow",
    "picture",
    "read",
    "read_series",
    "series_files",
    "time_to_seconds",
]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Image = npt.NDArray[np.uint32]
_Headers = npt.NDArray[np.uint8]
# rows=: the first R rows, or a slice of the rows.
_Rows = Union[SupportsIndex, slice, None]


def __dir__() -> list[str]:
    """The public names alone, and the Dask helper once imported: not the
    modules and typing names the package itself uses."""
    return sorted([*__all__, *(["dask"] if "dask" in globals() else [])])


class Fit(NamedTuple):
    """Dimensions a stream fits exactly: ndets columns by nslices rows.
    fit.shape is (nslices, ndets), numpy's order, as shape= takes it:
    read(path, shape=fit_dimensions(path)[0].shape)."""

    ndets: int
    nslices: int

    @property
    def shape(self) -> tuple[int, int]:
        """(nslices, ndets): the image's shape, numpy's order."""
        return (self.nslices, self.ndets)


class HnddcWarning(UserWarning):
    """What hnddc tells without stopping; each kind is a subclass, so that
    warnings.filterwarnings("error", category=...) picks one out."""


class BytesAfterStreamWarning(HnddcWarning):
    """With strict=False, a stream that ends before its file or data does:
    the mark of ndets or nslices not matching the image."""


class UnwrittenViewWarning(HnddcWarning):
    """With strict=False, a view whose bytes look never written: zero bytes to
    the end that reach into the stream, a difference stored wider than it
    needs, or a file that changed while it was read (its writer still at
    work). Such a stream decodes, to a wrong image."""


class SameSizeWarning(HnddcWarning):
    """A file of exactly ndets * nslices + 1024 bytes, which the program reads
    from its first byte, header included."""


class GapWarning(HnddcWarning):
    """read_series bridged missing indices: the views after a gap are not at
    the slots their indices would give them (return_indices=True tells each
    slot's index); or 101 missing indices ended the scan while later views of
    the series are there; or follow gave up missing indices, waited for its
    timeout while a later view was complete."""


class RepeatedViewWarning(HnddcWarning):
    """A view whose stream, the header left out, is that of an earlier view
    read or converted with it (read_series, a chunk of hnddc.dask's array,
    convert_series), strict or not: a detector that missed a trigger, or a
    copy gone wrong. The message names both files."""


class TemporariesRemovedWarning(HnddcWarning):
    """convert_series removed, before its first output, temporaries that
    ended runs left in the outputs' folder (runs killed outright, where the
    file system keeps a named temporary)."""


# nviews=None: the whole series, as far as the scan reaches.
_ALL_VIEWS = 2**31 - 1


def _integer(value: Any, name: str) -> int:
    """An integer argument as numpy users pass them: anything operator.index
    takes, but not a bool."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(_hnddc.not_integer_text(name, "bool"))
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(_hnddc.not_integer_text(name, type(value).__name__)) from None


def _dimensions(
    ndets: SupportsIndex | None, nslices: SupportsIndex | None, shape: Sequence[SupportsIndex] | None
) -> tuple[int | None, int | None]:
    """(ndets, nslices) from the arguments, or from shape=(nslices, ndets);
    None for one left out, to be found from the streams."""
    if shape is not None:
        if ndets is not None or nslices is not None:
            raise TypeError(_hnddc.dimensions_twice_text())
        if isinstance(shape, (str, bytes)) or len(shape) != 2:
            raise ValueError(_hnddc.shape_not_pair_text(repr(shape)))
        return _integer(shape[1], "shape[1] (ndets)"), _integer(shape[0], "shape[0] (nslices)")
    return (
        None if ndets is None else _integer(ndets, "ndets"),
        None if nslices is None else _integer(nslices, "nslices"),
    )


def _prefix(prefix: _Path) -> str | bytes:
    """The prefix as the scan takes it. A pathlib path drops a trailing
    separator, so one that names a folder means the files inside it, as the
    same text with its separator does."""
    if isinstance(prefix, pathlib.PurePath) and os.path.isdir(prefix):
        return os.path.join(os.fspath(prefix), "")
    return os.fspath(prefix)


def _rows(rows: _Rows) -> int | slice | None:
    """rows= as the library takes it: None, a slice, or an integer."""
    return rows if rows is None or isinstance(rows, slice) else _integer(rows, "rows")


def _seconds(value: Any, name: str) -> float:
    """A time argument as Python's timeouts are: any real number of seconds,
    but not a bool."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(_hnddc.not_seconds_text(name, type(value).__name__))
    return float(value)


def _threads(threads: SupportsIndex | None) -> int:
    """threads= as the library takes it: None is 0, as the program's -j 0,
    one a CPU this process may run on (taskset, a batch system's allocation)."""
    return 0 if threads is None else _integer(threads, "threads")


@overload
def decode(
    data: npt.ArrayLike | bytes | bytearray | memoryview,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    return_consumed: Literal[False] = False,
) -> _Image: ...
@overload
def decode(
    data: npt.ArrayLike | bytes | bytearray | memoryview,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    return_consumed: Literal[True],
) -> tuple[_Image, int]: ...
# A return form chosen by a plain bool: mypy takes no Literal overload for
# it, so the result is any of the forms.
@overload
def decode(
    data: npt.ArrayLike | bytes | bytearray | memoryview,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    return_consumed: bool,
) -> _Image | tuple[_Image, int]: ...
def decode(
    data: npt.ArrayLike | bytes | bytearray | memoryview,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    return_consumed: bool = False,
) -> _Image | tuple[_Image, int]:
    """Decodes one HND stream (the bytes after a file's 1024-byte header) into
    a new uint32 array of shape (nslices, ndets).

    The dimensions are ndets and nslices, or shape=(nslices, ndets) in
    numpy's order: decode(stream, shape=image.shape). data is any bytes-like
    object whose memory is one contiguous run (bytes, bytearray, memoryview,
    mmap, a contiguous numpy array), read where it lies, never copied, and
    never outside its length whatever it holds.

    A stream that ends before the data does is a StreamError with status
    "bytes_after_stream": the mark of dimensions that do not fit. With
    strict=False it is a BytesAfterStreamWarning instead; with
    return_consumed=True the result is (image, consumed), consumed the bytes
    the stream took, so that data[consumed:] is what follows it, and bytes
    after the stream are expected. Data that looks unwritten (zero bytes to
    its end that reach into the stream, a difference stored wider than it
    needs) is a StreamError with status "unwritten", or with strict=False an
    UnwrittenViewWarning.

    rows= decodes part of the image: an integer R the first R rows, which
    are a stream of their own, or a slice of the rows (rows=slice(100, 200),
    numpy's rules), decoded only as far as its last row. A partial decode
    checks what it decodes (an invalid code, data that ends before those
    rows) but not what needs the whole stream: bytes after it and data that
    looks unwritten are not looked for. The result has the rows taken.

    Raises:
      StreamError  (a ValueError) for an invalid code, a stream that ends
                   early, or bytes after it: .status, .pixel, and .fits, the
                   dimensions that fit instead when some are found (the
                   message names them, and says when they are the two given,
                   swapped)
      ValueError   for dimensions outside the format: ndets < 1, nslices < 2,
                   or an image too large to address; an integer rows
                   outside 1 to nslices
      TypeError    for an argument that is not an integer (bool and floats
                   included), naming it; data that is no bytes-like object
                   (a file object: read(file), or decode(file.read()))
      BufferError  (from a memoryview; ValueError from a numpy array) for
                   memory that is not one contiguous run
    """
    width, height = _dimensions(ndets, nslices, shape)
    if width is None or height is None:
        raise TypeError(_hnddc.decode_needs_dimensions_text())
    return _hnddc.decode(
        data, width, height, bool(strict), bool(return_consumed), shape_given=shape is not None, rows=_rows(rows)
    )


def encode(image: npt.ArrayLike) -> bytes:
    """Encodes an image of shape (nslices, ndets) as an HND stream, each
    difference in the narrowest width that holds it; decode(encode(a),
    shape=a.shape) gives a back. A file the program reads is 1024 header
    bytes followed by this stream.

    The image is any array-like of integers from 0 to 2**32 - 1: an array of
    any integer type (uint16, the usual detector type, int64 as arithmetic
    leaves it, any strides or byte order), or nested lists. It is copied
    first only where its pixels are not uint32 in one row-major run.

    Raises:
      TypeError   for other element types (float, bool, ...) and for values
                  outside uint32, naming the first of them and where it is
      ValueError  for an array that is not 2-D or whose shape is outside the
                  format (fewer than 2 rows or no column)
    """
    return _hnddc.encode(image)


@overload
def read(
    path: _Path | IO[bytes],
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    out: _Image | None = None,
    return_header: Literal[False] = False,
) -> _Image: ...
@overload
def read(
    path: _Path | IO[bytes],
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    out: _Image | None = None,
    return_header: Literal[True],
) -> tuple[_Image, _Headers]: ...
# A return form chosen by a plain bool: mypy takes no Literal overload for
# it, so the result is any of the forms.
@overload
def read(
    path: _Path | IO[bytes],
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    out: _Image | None = None,
    return_header: bool,
) -> _Image | tuple[_Image, _Headers]: ...
def read(
    path: _Path | IO[bytes],
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    out: _Image | None = None,
    return_header: bool = False,
) -> _Image | tuple[_Image, _Headers]:
    """Reads and decodes one HND file as the hnddc program does, with its size
    rules, into a uint32 array of shape (nslices, ndets): a new one, or `out`,
    a C-contiguous uint32 array of that shape (a numpy.memmap too), which is
    returned.

    path is a file's name (str, bytes, os.PathLike) or a binary file object
    (open(name, "rb"), io.BytesIO, a file of an archive or of a remote file
    system), read from where it stands to its end; its `name`, where it has
    one, is the file's name in messages. With return_header=True the result
    is (image, header), header the file's 1024 header bytes as a uint8 array,
    read through the same open (labs keep the gantry angle and exposure
    there: header.view(...) or struct.unpack_from). rows= reads part of the
    image, as decode() does: an integer R the first R rows, or a slice, the
    rows decoded only as far as its last; the size rules still apply, and
    bytes after the stream and data that looks unwritten are not looked for.
    `out` then has the shape of the rows taken.

    ndets and nslices, or shape=(nslices, ndets); either left out is found
    from the stream as the program's -fit finds it, or refused with a
    FitError as -fit refuses it. A file smaller than ndets * nslices + 1024 bytes is
    refused. A file of exactly that size is read from its first byte, header
    included, with a SameSizeWarning; such bytes can never hold a whole
    stream, so a StreamError follows. Only a named regular file is opened,
    without waiting on it.

    Raises:
      FileNotFoundError  the file does not exist
      OSError            the system refuses to open or read it (.errno and
                         the system's reason; PermissionError for EACCES), or
                         it is not a regular file (the program's line)
      ValueError         the file is too small, or ended before its measured
                         size while it was read; the program's line. Too
                         small, with .file and .fits, the dimensions the
                         stream fits exactly instead, named after the line
      StreamError        the stream is invalid, ends early, ends before the
                         file does (status "bytes_after_stream"), or the view
                         looks unwritten (status "unwritten": zero bytes to
                         the end that reach into the stream, a difference
                         stored wider than it needs, the file changed while
                         read); strict=False makes the last two a
                         BytesAfterStreamWarning and an UnwrittenViewWarning.
                         Naming the file, with
                         .status, .pixel, .file, and .fits, the dimensions that
                         fit instead when some are found
      ValueError         ndets < 1 or nslices < 2, an image too large to
                         address; an `out` of the wrong shape, not
                         C-contiguous or read-only
      TypeError          an argument that is not an integer, naming it; an
                         `out` that is not a uint32 array
      FitError           (a ValueError) dimensions left out that cannot be
                         found: .file, and .fits, the pairs that fit exactly
    """
    width, height = _dimensions(ndets, nslices, shape)
    given = shape is not None
    if hasattr(path, "read") and not isinstance(path, (str, bytes, os.PathLike)):
        if isinstance(path, io.TextIOBase):
            raise TypeError(_hnddc.text_mode_text())
        data = path.read()
        if isinstance(data, str):
            raise TypeError(_hnddc.text_mode_text())
        label = getattr(path, "name", None)
        label = os.fsdecode(label) if isinstance(label, (str, bytes)) else f"<{type(path).__name__}>"
        return _hnddc.read(
            label, width, height, bool(strict), out, shape_given=given, held=data, rows=_rows(rows),
            return_header=bool(return_header),
        )
    return _hnddc.read(
        path, width, height, bool(strict), out, shape_given=given, rows=_rows(rows), return_header=bool(return_header)
    )


def fit_dimensions(stream_or_path: _Path | npt.ArrayLike | bytearray | memoryview) -> list[Fit]:
    """Every Fit (ndets, nslices) an HND stream fits exactly, the likeliest
    first (fit.shape is numpy's (nslices, ndets), as shape= takes it): those plausible as a detector image (decoded on their first rows,
    as the program's -fit samples them), then the doubtful, then the clearly
    wrong; widest first within each. Widths from 32 to 4096 are tried.

    A str or os.PathLike is a file, its 1024-byte header skipped; anything
    else (bytes, bytearray, memoryview, a numpy array) is a stream, read
    where it lies.

    Raises FileNotFoundError, OSError as read() does for a file it cannot
    read.
    """
    if isinstance(stream_or_path, (str, os.PathLike)):
        return _hnddc.fit_file(stream_or_path)
    return _hnddc.fit_stream(stream_or_path)


def series_files(
    prefix: _Path, nviews: SupportsIndex | None = None, first: SupportsIndex = 0
) -> list[tuple[int, str]]:
    """The files of a series as the program's scan finds them, in order, as
    (index, name) pairs.

    The scan tries PREFIX + index + ".hnd" from index `first` up, the index
    with at least five digits ("%5.5d"), until it has nviews files (None: the
    whole series) or 101 indices in a row are missing; a gap of up to 100
    missing indices is bridged, and the indices tell where. A pathlib.Path
    naming a folder means the files in it, as the text with its trailing
    separator does.

    Raises:
      FileNotFoundError  no file of the series exists; it names the first
                         name tried
      OSError            a candidate that exists but cannot be opened or is
                         not a regular file, since the series would be
                         incomplete without it
    """
    views = _ALL_VIEWS if nviews is None else _integer(nviews, "nviews")
    return _hnddc.series_files(_prefix(prefix), views, _integer(first, "first"))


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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: Literal[False] = False,
    return_headers: Literal[False] = False,
) -> _Image: ...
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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: Literal[True],
    return_headers: Literal[False] = False,
) -> tuple[_Image, list[int]]: ...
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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: Literal[False] = False,
    return_headers: Literal[True],
) -> tuple[_Image, _Headers]: ...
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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: Literal[True],
    return_headers: Literal[True],
) -> tuple[_Image, list[int], _Headers]: ...
# A return form chosen by a plain bool: mypy takes no Literal overload for
# it, so the result is any of the forms.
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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: bool = False,
    return_headers: bool = False,
) -> _Image | tuple[_Image, list[int]] | tuple[_Image, _Headers] | tuple[_Image, list[int], _Headers]: ...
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
    out: _Image | None = None,
    threads: SupportsIndex | None = None,
    return_indices: bool = False,
    return_headers: bool = False,
) -> _Image | tuple[_Image, list[int]] | tuple[_Image, _Headers] | tuple[_Image, list[int], _Headers]:
    """Finds the files of a series with the program's scan (series_files) and
    decodes them all into one uint32 array of shape (found, nslices, ndets):
    images[k] is the k-th file found. With return_indices=True the result is
    (images, indices), indices[k] the index of the file in slot k; with
    return_headers=True, (images, headers), headers[k] the 1024 header bytes
    of the file in slot k as a (found, 1024) uint8 array, read through the
    same open as its image; with both, (images, indices, headers). rows=
    reads part of each image, as read() does: the result is (found, rows
    taken, ndets).

    prefix may also be a list of files, read in its order (nviews and first
    are then not taken, a TypeError if given, so the dimensions go by name;
    the indices are the positions in the list).
    nviews=None, the default, reads the whole series. ndets and nslices, or
    shape=(nslices, ndets); either left out is found from the first views as
    the program's -fit finds it (at most 4 views examined), or refused with a
    FitError as -fit refuses it.
    `out` is the array to decode into, C-contiguous uint32 of exactly the
    shape of the result (a numpy.memmap, for a series larger than memory),
    and is returned. The files are read on `threads` threads, as the
    program's -j (0 to 256, no more than the files; 0 or None, the default:
    one a CPU this process may run on), each straight into its slot,
    with the interpreter lock released; the memory taken is the array plus one
    file's compressed data a thread. Ctrl-C stops it between two files. After
    an error, the slots of `out` before the file that failed hold their
    images; that file's slot, and on several threads those of files after
    it that were already being read, may have been written in part.

    Warns with a GapWarning when the scan bridged missing indices (unless
    return_indices=True gives them) and when 101 missing indices ended it
    while later views are there; with a RepeatedViewWarning for each view
    whose stream is an earlier one's; with strict=False, once a kind, naming the
    first file, with a BytesAfterStreamWarning and an UnwrittenViewWarning.

    Raises:
      FileNotFoundError  no file of the series exists (naming the first name
                         tried), or one of the list
      ValueError, OSError, StreamError as read() does, for the first file in
                         order that fails; bytes after a stream and a view
                         that looks unwritten are a StreamError unless
                         strict=False. OSError too for a
                         candidate of the scan that exists but cannot be
                         opened or is not a regular file. ValueError for
                         nviews < 1, threads outside 0 to 256, ndets < 1 or nslices < 2
                         and for an `out` that does not fit
      FitError           dimensions left out that cannot be found
    """
    width, height = _dimensions(ndets, nslices, shape)
    workers = _threads(threads)
    if isinstance(prefix, Sequence) and not isinstance(prefix, (str, bytes)):
        if nviews is not None or _integer(first, "first") != 0:
            raise TypeError(_hnddc.list_takes_no_nviews_text())
        files = list(prefix)
        images, headers = _hnddc.read_files(
            files, width, height, bool(strict), out, workers, shape_given=shape is not None, rows=_rows(rows),
            return_headers=bool(return_headers),
        )
        indices = list(range(len(files)))
    else:
        views = _ALL_VIEWS if nviews is None else _integer(nviews, "nviews")
        images, indices, headers = _hnddc.read_series(
            _prefix(prefix), views, width, height, _integer(first, "first"), bool(strict), out, workers,
            not return_indices, shape_given=shape is not None, rows=_rows(rows), return_headers=bool(return_headers),
        )
    if return_headers:
        assert headers is not None
        return (images, indices, headers) if return_indices else (images, headers)
    return (images, indices) if return_indices else images

@overload
def follow(
    prefix: _Path,
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    timeout: float,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    threads: SupportsIndex | None = None,
    return_headers: Literal[False] = False,
) -> Generator[tuple[int, _Image], None, None]: ...
@overload
def follow(
    prefix: _Path,
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    timeout: float,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    threads: SupportsIndex | None = None,
    return_headers: Literal[True],
) -> Generator[tuple[int, _Image, _Headers], None, None]: ...
# A return form chosen by a plain bool: either form.
@overload
def follow(
    prefix: _Path,
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    timeout: float,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    threads: SupportsIndex | None = None,
    return_headers: bool = False,
) -> Generator[tuple[int, _Image] | tuple[int, _Image, _Headers], None, None]: ...
def follow(
    prefix: _Path,
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    *,
    timeout: float,
    shape: Sequence[SupportsIndex] | None = None,
    rows: _Rows = None,
    strict: bool = True,
    threads: SupportsIndex | None = None,
    return_headers: bool = False,
) -> Generator[tuple[int, _Image] | tuple[int, _Image, _Headers], None, None]:
    """Follows a series while it is written, as the program's -follow does:
    an iterator of (index, image), in index order from `first`, each image
    a new uint32 array of shape (nslices, ndets) given once its view is
    complete; with return_headers=True, (index, image, header), header the
    file's 1024 header bytes as a (1024,) uint8 array from the same open.

    A view is complete when its writer is done with it (closed after
    writing or renamed into its name, where the file system tells; or, by
    polling, its size and time of change unchanged for a second) and it
    passes every check read() makes: its stream ends where its data ends, no
    sign of unwritten bytes. The views there already come first, as fast as
    they are read. A view that fails a check is looked at again at each
    change, and read as it is (its problem raised, as read_series raises it)
    only once it has not changed for `timeout` seconds.

    It ends after nviews views (None, the default: no limit), or when no
    view has become complete for `timeout` seconds (a float, from 0.001 to
    86400), quietly: the views yielded are the series. An index missing
    while a later view is complete is waited for `timeout` seconds, then
    given up with a GapWarning, and following goes on.

    ndets and nslices, or shape=(nslices, ndets); either left out is found
    from the first views once their writers are done with them, as the
    program's -fit finds it. rows= reads part of each image, as read() does,
    though each view is still decoded whole to be checked. Views done
    together (the follow started behind its writer) are read on `threads`
    threads, as read_series reads (0 or None: one a CPU this process may run
    on). strict=False makes bytes after a stream and a view that looks
    unwritten, read as it is, a BytesAfterStreamWarning and an
    UnwrittenViewWarning instead of a StreamError.

    The wait lets go of the interpreter lock. Ctrl-C (any exception a
    Python signal handler raises) ends the wait within a poll, a quarter of
    a second, and reaches the caller, the watch given back; closing the iterator early
    (close(), break out of a for loop, del) gives back the folder's watch.

    Raises as read_series does, for the view that fails; ValueError for
    nviews < 1, a timeout outside its range, threads outside 0 to 256;
    TypeError for a timeout that is not a number.
    """
    width, height = _dimensions(ndets, nslices, shape)
    watch = _hnddc.follow(
        _prefix(prefix), None if nviews is None else _integer(nviews, "nviews"), width, height,
        _integer(first, "first"), _seconds(timeout, "timeout"), bool(strict), _threads(threads),
        shape_given=shape is not None, rows=_rows(rows), return_headers=bool(return_headers),
    )
    return _views(watch)


def _views(watch: object) -> Generator[Any, None, None]:
    """The views of a follow's watch, given back when the iterator ends, is
    closed or goes away, and with an exception raised in the wait."""
    try:
        while (view := _hnddc.follow_next(watch)) is not None:
            yield view
    finally:
        _hnddc.follow_close(watch)



def convert_series(
    prefix: _Path,
    nviews: SupportsIndex | None = None,
    ndets: SupportsIndex | None = None,
    nslices: SupportsIndex | None = None,
    first: SupportsIndex = 0,
    out: _Path | None = None,
    mhd: bool = False,
    sync: bool = False,
    *,
    shape: Sequence[SupportsIndex] | None = None,
    strict: bool = True,
    threads: SupportsIndex = 1,
) -> tuple[int, str]:
    """Converts a series as the hnddc program does, with the same scan, checks
    and outputs: for each NAME.hnd found, NAME.hnddc, nslices rows of ndets
    unsigned 32-bit little-endian pixels and no header, written under a
    temporary name and renamed into place only when complete. The keywords
    are the program's options:

      out      -o, the folder the outputs go to, instead of beside their inputs
      mhd      -mhd, also write the series' MetaImage header
      sync     -sync, every output on stable storage before it returns
      threads  -j, the threads the views are converted on (0 to 256; 0: one
               a CPU this process may run on), with the same outputs and
               the same problem as on one

    nviews=None, the default, converts the whole series; ndets and nslices,
    or shape=(nslices, ndets), either left out found as the program's -fit
    finds it (a ConversionError of kind "not_fitted" with -fit's line when it
    cannot be). Returns (count, last_output): the outputs written and the name
    of the last of them.

    A file with bytes after its stream (zero padding too), or that looks
    unwritten (changed while it was read included), ends the run with a
    ConversionError of kind "bytes_after_stream" or "unwritten" before its
    output is placed: that view gets no output, an earlier run's output of it
    stays as it was, and the outputs before it stay (strict=False: a
    BytesAfterStreamWarning or an UnwrittenViewWarning, once each, at the
    end). A view whose stream is an earlier view's is converted with a
    RepeatedViewWarning naming both, strict or not. The interpreter lock is
    released for the whole conversion. Ctrl-C (any exception a Python signal
    handler raises) stops it once the output being written is in place; the
    outputs written stay and no temporary is left. The module installs no
    signal handler of its own, so a process ended by a signal while an output
    is written (SIGTERM, SIGKILL) may leave that output's temporary, a file
    named .hnddc-XXXXXX in the outputs' folder; with sync=True, those of the
    outputs still waiting to be placed too, up to 65.

    Warns with a SameSizeWarning, the program's line, for a file of exactly
    the threshold size.

    Raises:
      FileNotFoundError  no file of the series exists; it names the first
                         name tried
      ConversionError    (a RuntimeError) for the problem that ended the run,
                         with the program's line as its message and .file,
                         .line, .kind, .errno; the outputs written before it
                         stay, and where some are, .last_in_place names the
                         last view of them and .go_on_first (with
                         .go_on_nviews where nviews was given) the first=
                         (and nviews=) of a call that goes on
      ValueError         with the program's line for settings a run cannot
                         start with: nviews < 1, ndets < 1, nslices < 2,
                         threads outside 0 to 256, an `out` that is not a
                         folder
    """
    width, height = _dimensions(ndets, nslices, shape)
    views = _ALL_VIEWS if nviews is None else _integer(nviews, "nviews")
    folder = None if out is None else os.fspath(out)
    return _hnddc.convert_series(
        _prefix(prefix), views, width, height, _integer(first, "first"), folder, bool(mhd), bool(sync),
        bool(strict), shape_given=shape is not None, threads=_integer(threads, "threads"),
    )


def picture(
    images: npt.ArrayLike,
    indices: Sequence[SupportsIndex] | None = None,
    marked: Sequence[str | Iterable[str] | None] | None = None,
    *,
    prefix: str | os.PathLike[str] | None = None,
    found: SupportsIndex | None = None,
    fitted: bool = False,
    asked: SupportsIndex | None = None,
    converted: SupportsIndex | None = None,
    gaps: SupportsIndex = 0,
    missing: SupportsIndex = 0,
    repeated: SupportsIndex = 0,
    stopped_at: str | os.PathLike[str] | None = None,
    stop: str | None = None,
) -> npt.NDArray[np.uint8]:
    """The picture the program's -png writes, as a uint8 array of shape
    (height, width), drawn by the same code from views the caller holds:
    `images` of shape (views, nslices, ndets), as read_series returns them.

    A contact sheet of up to 16 views spread evenly over them, each scaled
    to a tile with its index under it, and beside it the sinogram of the
    middle row, one line a view (of more than 1024 views, 1024 taken
    evenly), all through one grey window from the 0.5 and 99.5 percentiles
    of the pixels of the views without a mark; under both, a caption of the
    run. indices are the views' indices, written under their tiles (0, 1,
    ... by default; read_series's second result with return_indices=True);
    marked, one entry a view, its marks as the program marks the views it
    told of: None for none, or a kind or a list of kinds among
    "bytes_after_stream" (B), "unwritten" (U), "gap" (G, missing indices
    before it) and "repeated" (R), as the warnings of read_series tell
    them. A marked view's tile has a white frame and its letters after its
    index, its line white bars in the columns of its kinds.

    The caption's facts of the run, as the program takes them from its own:
    prefix, the series' (also in the PNG's text chunk, which this array has
    not); found, the views the series has, over which the tiles are spread
    (the views given by default, never fewer); fitted, that -fit (or
    fit_dimensions) found the dimensions, which are the images'; asked, the
    views asked for (none said by default); converted, the views converted
    (the views given by default); gaps and missing, the gaps bridged and
    the indices missing in them; repeated, the views whose stream repeats
    an earlier one's; stopped_at and stop, the file a run stopped at and
    the kind of its problem, as ConversionError.kind names it. man hnddc
    gives the layout in pixels.

    Raises:
      TypeError   for images of other than uint8, uint16 or uint32 pixels
      ValueError  for images that are not 3-D, indices or marked of another
                  length than the views, a mark or a stop of no kind named
                  above
    """
    views = np.asarray(images)
    count = views.shape[0] if views.ndim > 0 else 0
    numbers = list(range(count)) if indices is None else [_integer(i, "indices") for i in indices]
    marks = [[] for _ in range(count)] if marked is None else [_marks(m) for m in marked]
    facts = {
        "prefix": None if prefix is None else os.fspath(prefix),
        "found": 0 if found is None else _integer(found, "found"),
        "fitted": bool(fitted),
        "asked": 0 if asked is None else _integer(asked, "asked"),
        "converted": count if converted is None else _integer(converted, "converted"),
        "gaps": _integer(gaps, "gaps"),
        "missing": _integer(missing, "missing"),
        "repeated": _integer(repeated, "repeated"),
        "stopped_at": None if stopped_at is None else os.fspath(stopped_at),
        "stop": stop,
    }
    return _hnddc.picture(views, numbers, marks, facts)


def _marks(entry: object) -> list[object]:
    """One view's marks as the list of their kinds' names, which the
    extension checks: True, or anything else that names no kind, it refuses."""
    if entry is None or entry is False:
        return []
    if isinstance(entry, (str, bool)) or not isinstance(entry, Iterable):
        return [entry]
    return list(entry)
