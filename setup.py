"""Builds the paging module with the project's CMake for the interpreter
that runs this (pip install .): the module's target only, in a build tree of
its own under build/, then puts it where setuptools packs it."""

import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tag = sysconfig.get_config_var("SOABI") or f"py{sys.version_info.major}{sys.version_info.minor}"
        tree = os.path.join(ROOT, "build", "pip-" + tag)
        configure = [
            "cmake", "-S", ROOT, "-B", tree,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSUITE_BUILD_TESTS=OFF",
            "-DSUITE_WARNINGS_AS_ERRORS=OFF",
            "-DPAGING_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", tree, "--target", "paging_python"], check=True)
        built = [f for f in os.listdir(os.path.join(tree, "python")) if f.startswith("paging.") and f.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError(f"expected one paging module in {tree}/python, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        shutil.copyfile(os.path.join(tree, "python", built[0]), target)


# The types live in a stub-only package beside the module (PEP 561), which
# editors and type checkers find by its name.
setup(
    ext_modules=[CMakeExtension("paging")],
    cmdclass={"build_ext": CMakeBuild},
    packages=["paging-stubs"],
    package_dir={"paging-stubs": "python/paging-stubs"},
    package_data={"paging-stubs": ["__init__.pyi"]},
)
