"""Builds the extension hnddc._hnddc with CMake, the project's own build: the
target hnddc_python alone, configured for the interpreter running this, with
the tests, benchmarks and samples left out. The rest is pyproject.toml."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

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
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "hnddc_python"], check=True)
        built = sorted(package.glob("_hnddc*" + os.path.splitext(target.name)[1]))
        if not built:
            sys.exit(f"CMake built no extension in {package}: is pybind11 (pybind11-dev) installed?")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=version(), ext_modules=[Extension("hnddc._hnddc", sources=[])], cmdclass={"build_ext": CMakeBuild})
