"""The examples of the chapter on many series at once, run as they stand there: GNU
parallel over the program, and Dask over hnddc.convert_series on a local
cluster of two worker processes. Every output must equal that of a single run
of the program on a copy of the same series."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import NDETS, NSLICES, copy_tree, files_of, name

CHAPTER = pathlib.Path(__file__).resolve().parents[2] / "doc" / "many-series.md"


def examples():
    """The fenced blocks of the chapter on many series, in order, as
    (language, text)."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", CHAPTER.read_text(), re.M | re.S)


def example(language):
    """The chapter's example in `language` and the output it shows after it."""
    blocks = examples()
    index = next(i for i, (kind, _) in enumerate(blocks) if kind == language)
    return blocks[index][1], blocks[index + 1][1]


def lay_series(series, root, counts, broken):
    """With the series fixture, series root/x/Proj_ of counts[x] files, each
    series its own images; the file broken[x] of a series is one byte short."""
    for seed, (folder, count) in enumerate(counts.items()):
        prefix, _ = series(count, folder=root / folder, seed=100 * seed)
        if folder in broken:
            path = name(prefix, broken[folder])
            path.write_bytes(path.read_bytes()[:-1])


def single_runs(program, environment, root, folders):
    """The outputs of the program run alone on each series of a copy of root."""
    copy = copy_tree(root, root.parent / "single")
    for folder in folders:
        subprocess.run(
            [program, f"{folder}/Proj_", "-d", str(NDETS), "-z", str(NSLICES)],
            cwd=copy, env=environment, capture_output=True, timeout=60,
        )
    return outputs(copy)


def outputs(root):
    return {path: data for path, data in files_of(root).items() if path.endswith(".hnddc")}


@pytest.mark.parametrize(
    "broken, shown",
    [
        ({}, None),  # the chapter's own output
        ({"b": 2}, "1 series did not complete\na/Proj_summary.txt:\tTotal file 3\n"),
    ],
    ids=["complete", "one series stopped"],
)
def test_parallel_example(tmp_path, series, hnddc_program, program_environment, broken, shown):
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed")
    script, output = example("sh")
    work = tmp_path / "work"
    lay_series(series, work, {"a": 3, "b": 4}, broken)
    expected = single_runs(hnddc_program, program_environment, work, ["a", "b"])
    environment = dict(program_environment)
    environment["PATH"] = os.path.dirname(hnddc_program) + os.pathsep + environment.get("PATH", "")
    done = subprocess.run(
        ["bash", "-c", script], cwd=work, env=environment, capture_output=True, text=True, timeout=120,
        stdin=subprocess.DEVNULL,
    )
    assert done.stdout == (shown or output), done.stderr
    assert outputs(work) == expected
    if broken:
        summary = (work / "b" / "Proj_summary.txt").read_text()
        assert summary == f"File: b/Proj_00002.hnd has data ending at pixel {NDETS * NSLICES - 1}\n"


def test_dask_example(tmp_path, series, hnddc_program, program_environment):
    pytest.importorskip("distributed")
    script, output = example("python")
    work = tmp_path / "work"
    lay_series(series, work, {"a": 3, "b": 4, "c": 2}, {"c": 1})
    expected = single_runs(hnddc_program, program_environment, work, ["a", "b", "c"])
    (tmp_path / "convert_all.py").write_text(script)
    done = subprocess.run(
        [sys.executable, str(tmp_path / "convert_all.py")], cwd=work, capture_output=True, text=True, timeout=300,
        stdin=subprocess.DEVNULL,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == output, done.stderr
    assert outputs(work) == expected
    assert sorted(outputs(work)) == [f"{f}/Proj_{i:05d}.hnddc" for f, n in (("a", 3), ("b", 4), ("c", 1)) for i in range(n)]
