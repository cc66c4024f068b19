"""Builds the extension hnddc._hnddc with CMake, the project's own build: the
target hnddc_python alone, configured for the interpreter running this, with
the tests, benchmarks and samples left out. The rest is pyproject.toml.

CMake finds pybind11 where the Python package pybind11 says (the build's own
under build isolation, or python3-pybind11), or else installed for CMake
(pybind11-dev). CMAKE_ARGS, split as a shell splits it, is passed on to
CMake's configure step, as pybind11's example projects take it:
CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++" pip install ."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

# Without build isolation the wheel, and pip's metadata step before it, are
# made by the interpreter's own setuptools, which before version 70.1 has no
# bdist_wheel of its own: it is the package wheel's. Said here, since
# setuptools would say only "invalid command 'bdist_wheel'".
# The system's packages (python3-wheel, python3-numpy) are Debian's
# /usr/bin/python3's: a virtual environment made by another interpreter (one
# of pyenv's, first on PATH) sees none of them, even with
# --system-site-packages.
SYSTEM_PYTHON = "/usr/bin/python3"


def wheel_missing_text():
    """Why the package wheel is missing, and what to do, for the interpreter
    that made this environment."""
    lacks = "hnddc: making a wheel needs the package wheel beside setuptools, which this environment lacks: "
    index = "; with an index, pip install wheel (or drop --no-build-isolation)"
    base = os.path.realpath(getattr(sys, "_base_executable", sys.executable))
    if not os.path.exists(SYSTEM_PYTHON) or base == os.path.realpath(SYSTEM_PYTHON):
        return lacks + "in a virtual environment made with --system-site-packages, apt install python3-wheel" + index
    made = "this virtual environment was made by" if sys.prefix != sys.base_prefix else "it runs on"
    return (
        f"{lacks}{made} {base}, which does not see the system's packages; {SYSTEM_PYTHON} is the interpreter "
        f"they are installed for: make the environment with {SYSTEM_PYTHON} -m venv --system-site-packages "
        f"and apt install python3-wheel{index}"
    )


if {"bdist_wheel", "dist_info", "editable_wheel"} & set(sys.argv):
    try:
        import wheel  # noqa: F401
    except ImportError:
        try:
            from setuptools.command import bdist_wheel  # noqa: F401
        except ImportError:
            sys.exit(wheel_missing_text())

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    """The project's version, from its CMakeLists.txt: the module's
    __version__ is compiled from the same line."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(hnddc VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        target = pathlib.Path(self.get_ext_fullpath(extension.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        package = build / "package"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DHNDDC_PYTHON_PACKAGE_DIR={package}",
            "-DHNDDC_PYTHON=ON", "-DHNDDC_TESTS=OFF", "-DHNDDC_DEMO=OFF", "-DHNDDC_BENCH=OFF",
        ]
        try:
            import pybind11
        except ImportError:
            pass
        else:
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "hnddc_python"], check=True)
        built = sorted(package.glob("_hnddc*" + os.path.splitext(target.name)[1]))
        if not built:
            sys.exit(f"CMake built no extension in {package}: is pybind11 (pybind11-dev or python3-pybind11) installed?")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=version(), ext_modules=[Extension("hnddc._hnddc", sources=[])], cmdclass={"build_ext": CMakeBuild})
