"""The module as a whole: every public name documented, in the stub with the
same parameters and defaults, and every function sent to other processes by
its name."""

import ast
import inspect
import pathlib
import pickle

import pytest

import hnddc

STUB = pathlib.Path(__file__).resolve().parents[1] / "hnddc.pyi"
FUNCTIONS = [
    "decode", "encode", "read", "read_series", "convert_series", "time_to_seconds", "deadtime_factor", "decay_factors"
]


def stub():
    """The stub's top-level names: each function's last definition (the one
    after its overloads), each class, each annotated constant."""
    names = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
    return names


def public_names():
    return sorted(name for name in dir(hnddc) if not name.startswith("_") or name == "__version__")


def test_every_public_name_is_in_the_stub_and_documented():
    names = stub()
    assert sorted(n for n in names if not n.startswith("_") or n == "__version__") == public_names()
    for name in public_names():
        value = getattr(hnddc, name)
        if callable(value):
            assert value.__doc__ and value.__doc__.strip(), name
            assert ast.get_docstring(names[name]), name


@pytest.mark.parametrize("function", FUNCTIONS)
def test_the_stub_has_each_functions_parameters_and_defaults(function):
    definition = stub()[function]
    arguments = definition.args
    in_stub = [(a.arg, "positional") for a in arguments.args] + [(a.arg, "keyword") for a in arguments.kwonlyargs]
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults + arguments.kw_defaults
    stub_defaults = [None if d is None else ast.literal_eval(d) for d in defaults]
    signature = inspect.signature(getattr(hnddc, function))
    module = [
        (p.name, "keyword" if p.kind is inspect.Parameter.KEYWORD_ONLY else "positional")
        for p in signature.parameters.values()
    ]
    module_defaults = [None if p.default is inspect.Parameter.empty else p.default for p in signature.parameters.values()]
    assert (in_stub, stub_defaults) == (module, module_defaults)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_functions_pickle_by_name(function):
    assert pickle.loads(pickle.dumps(getattr(hnddc, function))) is getattr(hnddc, function)


@pytest.mark.parametrize("error, base", [(hnddc.StreamError, ValueError), (hnddc.ConversionError, RuntimeError)])
def test_exceptions(error, base):
    assert issubclass(error, base) and error.__module__ == "hnddc" and error.__doc__.strip()
    assert pickle.loads(pickle.dumps(error)) is error


def test_constants():
    assert hnddc.HEADER_BYTES == 1024
    assert hnddc.__version__.count(".") == 2
