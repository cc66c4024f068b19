"""The package as a whole: every public name documented, the extension's stub
with its parameters, every function sent to other processes by its name, the
warning classes under one and each a class of its own, and the package as
installed."""

import ast
import inspect
import pathlib
import pickle
import subprocess
import sys
import warnings

import pytest

import hnddc
from conftest import NDETS, NSLICES, name
from hnddc import _hnddc

STUB = pathlib.Path(_hnddc.__file__).with_name("_hnddc.pyi")
FUNCTIONS = [
    "decode", "encode", "read", "read_series", "series_files", "fit_dimensions", "follow", "convert_series", "time_to_seconds",
    "deadtime_factor", "decay_factors", "picture",
]
WARNINGS = [hnddc.BytesAfterStreamWarning, hnddc.UnwrittenViewWarning, hnddc.SameSizeWarning, hnddc.GapWarning,
            hnddc.TemporariesRemovedWarning, hnddc.RepeatedViewWarning]


def stub():
    """The stub's top-level names: each function, each class, each annotated constant."""
    names = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
    return names


def test_every_public_name_is_there_and_documented():
    assert sorted(hnddc.__all__) == sorted(FUNCTIONS + ["HEADER_BYTES", "ConversionError", "Fit", "FitError", "StreamError", "HnddcWarning",
                                                        "__version__"] + [w.__name__ for w in WARNINGS])
    for name in hnddc.__all__:
        value = getattr(hnddc, name)
        if callable(value):
            assert value.__doc__ and value.__doc__.strip(), name


def test_the_stub_has_every_name_of_the_extension_with_its_parameters():
    names = stub()
    public = sorted(n for n in dir(_hnddc) if not n.startswith("_") or n == "__version__")
    assert sorted(n for n in names if not n.startswith("_") or n == "__version__") == public
    for name in public:
        value = getattr(_hnddc, name)
        if not callable(value) or isinstance(value, type):
            continue
        in_stub = [a.arg for a in names[name].args.args]
        assert in_stub == list(inspect.signature(value).parameters), name


@pytest.mark.parametrize("function", FUNCTIONS)
def test_functions_pickle_by_name(function):
    assert pickle.loads(pickle.dumps(getattr(hnddc, function))) is getattr(hnddc, function)


@pytest.mark.parametrize(
    "error, base",
    [(hnddc.StreamError, ValueError), (hnddc.FitError, ValueError), (hnddc.ConversionError, RuntimeError)],
)
def test_exceptions(error, base):
    assert issubclass(error, base) and error.__module__ == "hnddc" and error.__doc__.strip()
    assert pickle.loads(pickle.dumps(error)) is error


@pytest.mark.parametrize("warning", WARNINGS, ids=lambda w: w.__name__)
def test_warnings_are_of_one_class(warning):
    assert issubclass(warning, hnddc.HnddcWarning) and issubclass(hnddc.HnddcWarning, UserWarning)
    assert warning.__module__ == "hnddc" and warning.__doc__.strip()
    assert pickle.loads(pickle.dumps(warning)) is warning


def test_constants():
    assert hnddc.HEADER_BYTES == 1024
    assert hnddc.__version__.count(".") == 2


def test_the_package_imports_without_dask():
    # A finder that refuses dask stands for a Python without it.
    code = (
        "import sys\n"
        "class NoDask:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'dask' or name.startswith('dask.'): raise ImportError(name)\n"
        "sys.meta_path.insert(0, NoDask())\n"
        "import hnddc, hnddc.dask, numpy\n"
        "print(hnddc.decode(hnddc.encode(numpy.ones((2, 3), numpy.uint8)), shape=(2, 3)).sum())\n"
        "try:\n"
        "    hnddc.dask.read_series('x')\n"
        "except ImportError as error:\n"
        "    print(type(error).__name__)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout == "6\nImportError\n", done.stderr


def test_each_kind_of_warning_is_a_class_of_its_own(tmp_path, series):
    prefix, _ = series([0, 2])
    with name(prefix, 2).open("ab") as file:
        file.write(b"\0")
    with warnings.catch_warnings():
        warnings.filterwarnings("error", category=hnddc.GapWarning)
        warnings.filterwarnings("ignore", category=hnddc.BytesAfterStreamWarning)
        with pytest.raises(hnddc.GapWarning):
            hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False)
        hnddc.read_series(prefix, None, NDETS, NSLICES, strict=False, return_indices=True)


def test_installed_as_a_package(tmp_path):
    import importlib.metadata

    package = pathlib.Path(hnddc.__file__).parent
    assert (package / "py.typed").exists() and (package / "_hnddc.pyi").exists()
    try:
        assert importlib.metadata.version("hnddc") == hnddc.__version__
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("run from the build tree, not an installed package (.ci/python checks that one)")
