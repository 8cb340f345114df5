#!/usr/bin/env python3
"""Compiles results.cpp with the project's own command for it (from
compile_commands.json), either as is (`control`: must compile) or with one
result dropped (must fail, and only because that result was dropped)."""
import json
import os
import shlex
import subprocess
import sys


def project_command(build_dir, source):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        if os.path.realpath(entry["file"]) == os.path.realpath(source):
            args = entry.get("arguments") or shlex.split(entry["command"])
            return args, entry["directory"]
    sys.exit(f"no compile command for {source} in {build_dir}")


def syntax_only(args):
    # Keep every flag; drop the output and dependency files so the build's own
    # object and depfile stay untouched.
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def main():
    build_dir, source, kind = sys.argv[1:4]
    function = sys.argv[4] if len(sys.argv) > 4 else None
    args, directory = project_command(build_dir, source)
    args = syntax_only(args)
    if "-Werror" not in args:
        sys.exit("the project's command does not treat warnings as errors")
    if kind != "control":
        args.append(f"-DZEM_DROP_{kind.upper()}")
    run = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    output = run.stdout + run.stderr
    if kind == "control":
        if run.returncode != 0 or "warning:" in output:
            sys.exit(f"the control with every result used does not compile cleanly:\n{output}")
        return
    errors = [line for line in output.splitlines() if "error:" in line]
    if run.returncode == 0 or not errors:
        sys.exit(f"dropping the result of {function} compiled:\n{output}")
    unrelated = [line for line in errors if "nodiscard" not in line]
    if unrelated or function not in output:
        sys.exit(f"the compile failed, but not only for the dropped result of {function}:\n{output}")


if __name__ == "__main__":
    main()
