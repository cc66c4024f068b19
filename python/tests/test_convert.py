"""hnddc.convert_series against the program itself: the same series converted
both ways, in two copies of one folder, must leave the same files byte for
byte, and a problem must raise the line the program prints."""

import errno
import os
import pathlib
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import hnddc
from conftest import NDETS, NSLICES, copy_tree, files_of, hnd_bytes, interrupted_once, name, projection
from test_read import lay


def run_program(program, environment, prefix, nviews=1000, first=0, out=None, mhd=False, sync=False, threads=1):
    """Runs hnddc as a user would, with the options convert_series takes, and
    gives its standard output."""
    command = [program, str(prefix), "-s", str(nviews), "-d", str(NDETS), "-z", str(NSLICES), "-st", str(first)]
    command += ["-j", str(threads)]
    command += (["-o", str(out)] if out is not None else []) + (["-mhd"] if mhd else []) + (["-sync"] if sync else [])
    done = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=60)
    assert done.returncode == 1, done.stderr  # every end of the program has status 1
    return done.stdout


def convert(prefix, nviews=1000, first=0, out=None, mhd=False, sync=False, strict=True, threads=1):
    """convert_series with the same settings, and the warnings it gave."""
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        try:
            outcome = hnddc.convert_series(
                prefix, nviews, NDETS, NSLICES, first, out, mhd, sync, strict=strict, threads=threads
            )
        except (hnddc.ConversionError, ValueError) as error:
            outcome = error
    assert all(issubclass(w.category, hnddc.HnddcWarning) for w in told)
    return outcome, [str(w.message) for w in told]


@pytest.fixture
def twin(tmp_path, series):
    """A series of six in tmp_path/a/scan, an empty tmp_path/a/out, and the
    same laid out again in tmp_path/b."""

    def make(alter=lambda prefix: None):
        prefix, images = series(6, folder=tmp_path / "a" / "scan")
        (tmp_path / "a" / "out").mkdir()
        alter(prefix)
        copy_tree(tmp_path / "a", tmp_path / "b")
        return tmp_path / "a", tmp_path / "b", images

    return make


@pytest.mark.parametrize(
    "settings",
    [
        {},
        {"out": "out"},
        {"mhd": True},
        {"sync": True},
        {"out": "out", "mhd": True, "sync": True},
        {"nviews": 3},
        {"first": 2, "mhd": True},
        {"threads": 4},
        {"threads": 0, "out": "out", "mhd": True, "sync": True},
    ],
    ids=["defaults", "out", "mhd", "sync", "out mhd sync", "nviews", "first", "threads", "threads 0 out mhd sync"],
)
def test_convert_series_as_the_program_does(twin, hnddc_program, program_environment, settings):
    a, b, images = twin()
    out = settings.get("out")
    options = {**settings, "out": None if out is None else a / out}
    summary = run_program(hnddc_program, program_environment, a / "scan" / "Proj_", **options)
    options["out"] = None if out is None else b / out
    (count, last), told = convert(b / "scan" / "Proj_", **options)
    # The program tells on standard error that the series goes on past -s;
    # a limit the caller gave is not warned of.
    assert told == []
    assert files_of(a) == files_of(b)
    first = settings.get("first", 0)
    assert count == min(settings.get("nviews", 6), 6 - first)
    assert summary == f"\tTotal file {count}\n\tLast file {str(last).replace(str(b), str(a))}\n\tEnd of Program\n"
    folder = b / (out or "scan")
    assert last == str(folder / f"Proj_{first + count - 1:05d}.hnddc")
    for index in range(first, first + count):
        output = (folder / f"Proj_{index:05d}.hnddc").read_bytes()
        np.testing.assert_array_equal(np.frombuffer(output, "<u4").reshape(NSLICES, NDETS), images[index])


def replace(kind, index):
    def alter(prefix):
        name(prefix, index).unlink()
        lay(name(prefix, index), kind)

    return alter


def folder_at(suffix):
    """A folder where an output of the series will be written."""

    def alter(prefix):
        pathlib.Path(f"{prefix}{suffix}").mkdir()

    return alter


# Each problem: how the series of six is altered, the settings, and the
# problem's kind and error number.
PROBLEMS = [
    ("cut", replace("cut", 3), {}, "stream_failed", None),
    ("invalid code", replace("invalid code", 0), {}, "stream_failed", None),
    ("too small", replace("empty", 2), {}, "too_small", None),
    ("same size", replace("same size", 1), {}, "stream_failed", None),
    ("folder", replace("folder", 4), {}, "not_regular", None),
    ("symbolic link loop", replace("symbolic link loop", 5), {}, "cannot_open", errno.ELOOP),
    ("output is a folder", folder_at("00002.hnddc"), {}, "write_failed", errno.EISDIR),
    ("header is a folder", folder_at(".mhd"), {"mhd": True}, "write_failed", errno.EISDIR),
]


@pytest.mark.parametrize("alter, settings, kind, number", [p[1:] for p in PROBLEMS], ids=[p[0] for p in PROBLEMS])
def test_problems_raise_the_programs_line(twin, hnddc_program, program_environment, alter, settings, kind, number):
    a, b, _ = twin(alter)
    printed = run_program(hnddc_program, program_environment, a / "scan" / "Proj_", **settings).splitlines()
    error, told = convert(b / "scan" / "Proj_", **settings)
    assert type(error) is hnddc.ConversionError
    line = printed[-1].replace(str(a), str(b))
    assert (str(error), error.line, error.kind, error.errno) == (line, line, kind, number)
    assert str(error.file) in line
    # Notes the program prints before its last line come as warnings.
    assert told == [note.replace(str(a), str(b)) for note in printed[:-1]]
    # The outputs before the problem are the program's, and nothing else is left.
    assert files_of(a) == files_of(b)
    assert not [p for p in b.rglob(".hnddc-*")]


def test_a_same_size_file_is_noted_with_the_programs_line(twin):
    _, b, _ = twin(replace("same size", 1))
    error, told = convert(b / "scan" / "Proj_")
    assert told == [f"File: {name(b / 'scan' / 'Proj_', 1)} has same size as specified by 64 ndets and 48 nslices"]
    assert str(error) == f"File: {name(b / 'scan' / 'Proj_', 1)} has data ending at pixel 2125"


@pytest.mark.parametrize(
    "settings, line",
    [
        ({"nviews": 0}, "Setting nviews (-s) is 0; it must be 1 or more"),
        ({"threads": 257}, "Setting jobs (-j) is 257; it must be from 0 to 256"),
        ({"out": "missing"}, "Folder: {root}/missing cannot take the outputs: No such file or directory"),
        ({"out": "scan/Proj_00000.hnd"}, "Folder: {root}/scan/Proj_00000.hnd cannot take the outputs: Not a directory"),
    ],
    ids=["nviews", "threads", "out missing", "out a file"],
)
def test_settings_a_run_cannot_start_with(twin, hnddc_program, program_environment, settings, line):
    a, b, _ = twin()
    options = {**settings, "out": a / settings["out"] if "out" in settings else None}
    printed = run_program(hnddc_program, program_environment, a / "scan" / "Proj_", **options)
    options["out"] = b / settings["out"] if "out" in settings else None
    error, told = convert(b / "scan" / "Proj_", **options)
    assert type(error) is ValueError and told == []
    assert printed == line.format(root=a) + "\n" and str(error) == line.format(root=b)
    assert files_of(a) == files_of(b)
    assert not [p for p in b.rglob("*.hnddc")]


@pytest.mark.parametrize("settings", [{}, {"threads": 4}, {"sync": True}], ids=["one thread", "threads", "sync"])
def test_bytes_after_streams_end_the_run_or_are_told_once(tmp_path, series, settings):
    prefix, images = series(8)
    for index in (1, 3):
        with name(prefix, index).open("ab") as file:
            file.write(b"\0" * 8)
    # An earlier run's output of the view that stops the run stays as it was.
    stale = tmp_path / "Proj_00001.hnddc"
    stale.write_bytes(b"earlier")
    error, told = convert(prefix, **settings)
    line = f"File: {name(prefix, 1)} has 8 zero bytes after its stream"
    assert (type(error), str(error), error.kind, error.file, told) == (
        hnddc.ConversionError, line, "bytes_after_stream", str(name(prefix, 1)), []
    )
    # The run ended before that file's output was placed; later views
    # converted ahead on other threads are not placed either.
    assert sorted(p.name for p in tmp_path.glob("*.hnddc")) == ["Proj_00000.hnddc", "Proj_00001.hnddc"]
    assert stale.read_bytes() == b"earlier"
    assert (tmp_path / "Proj_00000.hnddc").read_bytes() == images[0].astype("<u4").tobytes()
    assert not list(tmp_path.glob(".hnddc-*"))
    (count, _), told = convert(prefix, strict=False, **settings)
    assert count == 8
    assert told == [
        f"{name(prefix, 1)} has 8 zero bytes after its stream (2 of 8 files had bytes after their stream)"
    ]


def test_a_view_that_looks_unwritten_gets_no_output(tmp_path, series):
    prefix, _ = series(4)
    data = bytearray(name(prefix, 2).read_bytes())
    data[hnddc.HEADER_BYTES + 100 :] = bytes(len(data) - hnddc.HEADER_BYTES - 100)
    name(prefix, 2).write_bytes(bytes(data))
    error, told = convert(prefix)
    assert (type(error), error.kind, error.file, told) == (hnddc.ConversionError, "unwritten", str(name(prefix, 2)), [])
    assert str(error).startswith(f"File: {name(prefix, 2)} looks unwritten from ")
    assert sorted(p.name for p in tmp_path.glob("*.hnddc")) == ["Proj_00000.hnddc", "Proj_00001.hnddc"]


@pytest.mark.parametrize("strict", [True, False], ids=["strict", "not strict"])
def test_a_repeated_view_is_a_warning(tmp_path, series, strict):
    """A view whose stream is an earlier one's stays a warning, strict or
    not, as a gap does: the array and its indices show it."""
    prefix, _ = series(4)
    name(prefix, 3).write_bytes(name(prefix, 1).read_bytes())
    with pytest.warns(hnddc.RepeatedViewWarning) as caught:
        count, _ = hnddc.convert_series(prefix, 4, NDETS, NSLICES, strict=strict)
    assert count == 4
    assert [str(w.message) for w in caught if w.category is hnddc.RepeatedViewWarning] == [
        f"{name(prefix, 3)} has the same stream as {name(prefix, 1)}"
    ]


@pytest.mark.parametrize("nviews, left", [(None, None), (10, 8)], ids=["whole series", "nviews given"])
def test_conversion_error_says_where_a_call_goes_on(tmp_path, series, nviews, left):
    """As the program's line after a problem: the last view in place, and the
    first= (with the nviews= left) that goes on from the view that stopped."""
    prefix, _ = series(5)
    lay(name(prefix, 2), "cut")
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(prefix, nviews, NDETS, NSLICES)
    error = caught.value
    assert (error.last_in_place, error.go_on_first, error.go_on_nviews) == (str(name(prefix, 1)), 2, left)
    # With nothing in place there is nothing to go on from.
    lay(name(prefix, 0), "cut")
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(prefix, nviews, NDETS, NSLICES)
    error = caught.value
    assert (error.last_in_place, error.go_on_first, error.go_on_nviews) == (None, None, None)


def test_nothing_found_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        hnddc.convert_series(tmp_path / "Proj_", first=3)
    assert caught.value.filename == str(tmp_path / "Proj_00003.hnd")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_paths_of_any_kind(tmp_path, series, as_path):
    prefix, images = series(2, folder=tmp_path / "scan")
    (tmp_path / "out").mkdir()
    count, last = hnddc.convert_series(as_path(prefix), 10, NDETS, NSLICES, out=as_path(tmp_path / "out"))
    assert (count, last) == (2, str(tmp_path / "out" / "Proj_00001.hnddc"))
    assert (tmp_path / "out" / "Proj_00000.hnddc").read_bytes() == images[0].astype("<u4").tobytes()


def test_conversion_error_survives_pickling(tmp_path):
    path = tmp_path / "Proj_00000.hnd"
    path.write_bytes(hnd_bytes(projection(0))[:-1])
    with pytest.raises(hnddc.ConversionError) as caught:
        hnddc.convert_series(tmp_path / "Proj_", 10, NDETS, NSLICES)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is hnddc.ConversionError and isinstance(copy, RuntimeError)
    original = caught.value
    assert (str(copy), copy.file, copy.line, copy.kind, copy.errno) == (
        str(original),
        str(path),
        original.line,
        "stream_failed",
        None,
    )


def test_ctrl_c_stops_the_conversion_once_an_output_is_in_place(tmp_path):
    count = 5000
    prefix = tmp_path / "Proj_"
    image = projection(0)
    data = hnd_bytes(image)
    for index in range(count):
        name(prefix, index).write_bytes(data)

    with interrupted_once((tmp_path / "Proj_00000.hnddc").exists):
        hnddc.convert_series(prefix, count, NDETS, NSLICES)
    outputs = sorted(p.name for p in tmp_path.glob("*.hnddc"))
    assert 0 < len(outputs) < count
    assert outputs == [f"Proj_{index:05d}.hnddc" for index in range(len(outputs))]
    assert all((tmp_path / o).read_bytes() == image.astype("<u4").tobytes() for o in outputs)
    assert not list(tmp_path.glob(".hnddc-*"))


def test_convert_series_removes_what_ended_runs_left_and_warns(tmp_path, series):
    """A named temporary of a run killed outright, and only such a name, goes
    before the first output, with a warning that says how many."""
    prefix, _ = series(2)
    left = tmp_path / ".hnddc-abcdef-ghijkl"
    left.write_bytes(b"\0" * 64)
    kept = [tmp_path / ".hnddc-abcdef", tmp_path / ".hnddc-abc-ef-ghijkl", tmp_path / "x.hnddc-abcdef-ghijkl"]
    for other in kept:
        other.write_bytes(b"kept")
    with pytest.warns(hnddc.TemporariesRemovedWarning, match="^removed a temporary that ended runs left in "):
        assert hnddc.convert_series(prefix, 2, NDETS, NSLICES)[0] == 2
    assert not left.exists()
    assert all(other.read_bytes() == b"kept" for other in kept)
