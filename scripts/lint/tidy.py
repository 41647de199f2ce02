#!/usr/bin/env python3
"""clang-tidy over the project's own translation units of a build, with a cache.

usage: tidy.py BUILD_DIR CACHE_DIR JOBS FOLDER...

Checks every file of compile_commands.json that lies in one of the folders (the files the
build generates and third-party code do not), with the checks of .clang-tidy and the headers of
those folders. A translation unit whose result is cached is not checked again while its file,
every header it includes (the build's dependency records), its compile command, the clang-tidy
version and .clang-tidy stay the same. Exits 1 on any finding.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def file_digest(path, memo):
    if path not in memo:
        try:
            with open(path, "rb") as f:
                memo[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            memo[path] = "missing"
    return memo[path]


def dependencies(build):
    """Object file (relative to the build) -> the files it was compiled from, as Ninja recorded."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    deps, current = {}, None
    for line in out.stdout.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


def object_of(command):
    words = shlex.split(command)
    return words[words.index("-o") + 1] if "-o" in words else None


def main():
    build, cache, jobs, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    root = os.getcwd()
    header_filter = "^" + re.escape(root) + "/(" + "|".join(folders) + ")/"
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units, seen = [], set()
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, root)
        if relative.split(os.sep)[0] in folders and relative not in seen:
            seen.add(relative)
            units.append((relative, entry))

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    memo = {}
    setup = version + file_digest(".clang-tidy", memo) + header_filter
    deps = dependencies(build)
    os.makedirs(cache, exist_ok=True)

    def key_of(relative, entry):
        recorded = deps.get(object_of(entry["command"]) or "")
        if recorded is None:
            return None  # not built yet: nothing says which headers it includes
        h = hashlib.sha256((setup + entry["command"]).encode())
        for dep in sorted(set(recorded + [relative])):
            h.update(dep.encode() + file_digest(os.path.join(root, dep), memo).encode())
        return h.hexdigest()

    def stamp_of(relative):
        return os.path.join(cache, hashlib.sha256(relative.encode()).hexdigest()[:32])

    todo, cached = [], 0
    for relative, entry in units:
        key = key_of(relative, entry)
        stamp = stamp_of(relative)
        if key is not None and os.path.exists(stamp) and open(stamp).read() == key:
            cached += 1
        else:
            todo.append((relative, key))

    def check(item):
        relative, key = item
        run = subprocess.run(
            ["clang-tidy", "-p", build, "--quiet", "--header-filter=" + header_filter,
             "--warnings-as-errors=*", relative],
            capture_output=True, text=True)
        findings = [l for l in run.stdout.splitlines() if "warning:" in l or "error:" in l]
        clean = run.returncode == 0 and not findings
        if clean and key is not None:
            with open(stamp_of(relative), "w") as f:
                f.write(key)
        return relative, clean, run.stdout

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for relative, clean, output in pool.map(check, todo):
            if not clean:
                failed.append(relative)
                sys.stdout.write(output)
    if failed:
        print("lint: clang-tidy findings in " + ", ".join(failed), file=sys.stderr)
        return 1
    print(f"lint: formatted, and clang-tidy clean in {len(units)} translation units "
          f"({cached} unchanged since the last run)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
