"""What the tests of the hnddc module share: images like projections, their
HND files and series laid down in each test's own temporary folder, and the
programs the end-to-end tests run."""

import contextlib
import os
import pathlib
import shutil
import signal

import numpy as np
import pytest

import hnddc

# Small images keep every test fast; 64 is wide enough for the decoder's
# vector paths, which take 8 or 16 pixels at a time.
NDETS = 64
NSLICES = 48


@contextlib.contextmanager
def interrupted_once(ready):
    """Expects the body to end in a KeyboardInterrupt, raised as Ctrl-C's
    handler raises it, from the module's first check for signals after
    ready() holds. An interval timer trips the handler every millisecond, so
    that no thread of the test has to be scheduled at the right moment on a
    loaded machine; the handler raises only while the module's own code runs,
    so that no interrupt lands in the test's code or in a finalizer that would
    swallow it."""

    def handler(signum, frame):
        if frame is not None and frame.f_globals.get("__name__") == "hnddc" and ready():
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        with pytest.raises(KeyboardInterrupt):
            yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        # A timer signal still pending is handled, then dropped, before the
        # disposition before the test is put back.
        signal.signal(signal.SIGALRM, signal.SIG_IGN)
        signal.signal(signal.SIGALRM, previous)


def projection(seed, nslices=NSLICES, ndets=NDETS):
    """A smooth image with noise and one outlier, so that its stream holds
    differences of all three widths."""
    rng = np.random.default_rng(abs(seed))
    rows, columns = np.mgrid[0:nslices, 0:ndets]
    smooth = 20000 + 3000 * np.sin(rows / 7.0 + seed) * np.cos(columns / 5.0)
    image = (smooth + rng.integers(-40, 40, size=smooth.shape)).astype(np.uint32)
    image[rng.integers(1, nslices), rng.integers(0, ndets)] = 0xFFFFFFF0
    return image


def hnd_bytes(image, tail=b""):
    """The bytes of an HND file holding `image`: a zero header, the stream, then `tail`."""
    return bytes(hnddc.HEADER_BYTES) + hnddc.encode(image) + tail


def name(prefix, index):
    """The file of the series at `index`, named as the scan names it: the
    index with at least five digits after any sign, as "%5.5d" makes it."""
    sign = "-" if index < 0 else ""
    return pathlib.Path(f"{prefix}{sign}{abs(index):05d}.hnd")


@pytest.fixture
def series(tmp_path):
    """Writes a series: series(count) or series(indices, folder=..., stem=...)
    lays down one projection per index and returns (prefix, images), the
    images in index order and the prefix a str."""

    def make(indices, folder=None, stem="Proj_", nslices=NSLICES, ndets=NDETS, seed=0):
        folder = pathlib.Path(folder or tmp_path)
        folder.mkdir(parents=True, exist_ok=True)
        indices = range(indices) if isinstance(indices, int) else indices
        prefix = str(folder / stem)
        images = []
        for index in indices:
            image = projection(seed + index, nslices, ndets)
            name(prefix, index).write_bytes(hnd_bytes(image))
            images.append(image)
        return prefix, images

    return make


def program_path(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{variable} does not name a program (ctest sets it)")
    return os.path.abspath(path)


@pytest.fixture
def hnddc_program():
    """The hnddc program of the same build, as ctest gives it."""
    return program_path("HNDDC_PROGRAM")


@pytest.fixture
def program_environment():
    """The environment for the program and the tools that run it: without the
    sanitizer runtime the sanitizer build loads first into Python, since the
    program links its own."""
    environment = dict(os.environ)
    environment.pop("LD_PRELOAD", None)
    return environment


def files_of(folder):
    """Every file under `folder`, by path relative to it, with its bytes."""
    folder = pathlib.Path(folder)
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def copy_tree(source, target):
    shutil.copytree(source, target, symlinks=True)
    return pathlib.Path(target)
