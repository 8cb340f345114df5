#!/usr/bin/env python3
"""The format check fails on a tracked source that differs from .clang-format."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
checker = os.path.join(root, "scripts", "check-format")

# One source as the project formats it, one that is not: its spacing,
# braces and an access specifier indented the other way.
GOOD = "namespace a {\n\nint f() { return 1; }\n\n}  // namespace a\n"
BAD = "class B {\n  public:\n  int  g( ){return 2;}\n};\n"


def git(folder, *args):
    subprocess.run(["git", *args], cwd=folder, check=True, capture_output=True)


def check(folder):
    return subprocess.run(["bash", checker, folder], capture_output=True, text=True)


def fail(message, run):
    print(message)
    print("exit status", run.returncode)
    print("stdout:\n" + run.stdout)
    print("stderr:\n" + run.stderr)
    sys.exit(1)


with tempfile.TemporaryDirectory() as folder:
    shutil.copy(os.path.join(root, ".clang-format"), folder)
    os.makedirs(os.path.join(folder, "src"))
    with open(os.path.join(folder, "src", "good.cpp"), "w") as f:
        f.write(GOOD)
    with open(os.path.join(folder, "src", "bad.hpp"), "w") as f:
        f.write(BAD)
    # An untracked file is not the check's business.
    with open(os.path.join(folder, "src", "untracked.cpp"), "w") as f:
        f.write(BAD)
    git(folder, "init", "-q")
    git(folder, "add", ".clang-format", "src/good.cpp", "src/bad.hpp")

    run = check(folder)
    if run.returncode != 1 or "src/bad.hpp" not in run.stderr or "good.cpp" in run.stderr or "untracked" in run.stderr:
        fail("the check did not refuse exactly src/bad.hpp", run)

    formatter = os.environ.get("CLANG_FORMAT", "clang-format-16")
    subprocess.run([formatter, "-i", os.path.join(folder, "src", "bad.hpp")], check=True)
    run = check(folder)
    if run.returncode != 0:
        fail("the check refused the tree once it was formatted", run)
print("the check names the source that differs and passes it once formatted")
