# SPDX-License-Identifier: MIT
"""Builds region_analyzer._core with the project's CMake (RA_BUILD_PYTHON)
and puts it beside the package's Python files.  The version is the CMake
project's.  RA_CMAKE_ARGS adds CMake options; RA_JOBS sets the build's
parallelism (default 4)."""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(region_analyzer VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DRA_BUILD_PYTHON=ON", "-DRA_BUILD_TESTS=OFF", "-DRA_BUILD_EXAMPLES=OFF",
            "-DRA_BUILD_TOOLS=ON", "-DRA_BUILD_BENCH=OFF", f"-DPython_EXECUTABLE={sys.executable}",
            *shlex.split(os.environ.get("RA_CMAKE_ARGS", "")),
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "region_analyzer_python",
                        "-j", os.environ.get("RA_JOBS", "4")], check=True)
        built = next((build / "python" / "region_analyzer").glob("_core*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["region_analyzer"],
    package_dir={"": "python"},
    ext_modules=[Extension("region_analyzer._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # Kept apart from the CMake build trees of development (build/).
    options={"build": {"build_base": "build-python"}},
)
