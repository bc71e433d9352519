"""The tools' commands as a pip install makes them (pyproject.toml's [project.scripts]): each runs
its tool under the command's own name, and the batch tool runs the quadseek program installed
beside the command by default, as the commands installed by CMake do (tools/launcher.py.in)."""

import importlib
import os
import sys


def _run(module):
    tool = importlib.import_module(module)
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    program = os.path.join(here, "quadseek")
    if hasattr(tool, "DEFAULT_BINARY") and os.access(program, os.X_OK):
        tool.DEFAULT_BINARY = program
    tool.PROG = os.path.basename(sys.argv[0])
    return tool.main()


def prepare():
    return _run("quadseek_prepare")


def batch():
    return _run("quadseek_batch")


def draw():
    return _run("quadseek_draw")
