"""The build of pyproject.toml: the Python package from python/, the tools' modules from tools/, and
the compiled part (_quadseek, and the quadseek program as a command beside the tools) from the
project's CMake build, configured in setuptools' build folder.

QUADSEEK_BUILD_DIR=DIR takes both from an existing Release build in DIR instead (brought up to
date with cmake --build), which saves compiling them again.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = "build-python"  # not build/, the README's CMake build
PROGRAM = os.path.join(BUILD_BASE, "bin", "quadseek")


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\s*Quadseek\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def cmake(*args):
    print("cmake", " ".join(args), flush=True)
    subprocess.run(["cmake", *args], check=True)


def pybind11_cmake_dir():
    try:
        import pybind11
    except ImportError:
        return None
    return pybind11.get_cmake_dir()


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


class CMakeBuild(build_ext):
    """Builds the targets _quadseek and quadseek with CMake and puts them where setuptools packs."""

    def run(self):
        if shutil.which("cmake") is None:
            sys.exit("quadseek: building the module needs cmake and g++ (Debian's cmake and g++; "
                     "sh tools/setup.sh build installs them)")
        build = os.environ.get("QUADSEEK_BUILD_DIR")
        if build:
            build = os.path.abspath(build)
            if cache_value(build, "CMAKE_BUILD_TYPE") != "Release":
                sys.exit(f"quadseek: QUADSEEK_BUILD_DIR={build} is not a configured Release build")
        else:
            build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            args = ["-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DQUADSEEK_BENCH=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
            if pybind11_cmake_dir():
                args.append(f"-Dpybind11_DIR={pybind11_cmake_dir()}")
            cmake(*args)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        cmake("--build", build, "-j", jobs, "--target", "_quadseek", "quadseek")
        name = "_quadseek" + sysconfig.get_config_var("EXT_SUFFIX")
        built = glob.glob(os.path.join(build, "python", "quadseek", name))
        if not built:
            sys.exit(f"quadseek: {build} built no module for this Python ({sys.executable}): its CMake "
                     "output says why (pybind11-dev and python3-dev are needed)")
        for ext in self.extensions:
            target = self.get_ext_fullpath(ext.name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(built[0], target)
        os.makedirs(os.path.dirname(PROGRAM), exist_ok=True)
        shutil.copy2(os.path.join(build, "quadseek"), PROGRAM)


os.makedirs(BUILD_BASE, exist_ok=True)  # egg_info wants its folder to exist
setup(
    version=version(),
    package_dir={"quadseek": "python/quadseek", "": "tools"},
    packages=["quadseek"],
    py_modules=sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(ROOT, "tools", "quadseek_*.py"))),
    ext_modules=[Extension("quadseek._quadseek", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # The program goes into the environment's bin/, beside the tools' commands.
    data_files=[("bin", [PROGRAM])],
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
