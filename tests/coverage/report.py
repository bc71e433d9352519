#!/usr/bin/python3
"""Line and function coverage of src/ from the .gcda files of a build made with --coverage.

usage: report.py BUILD_DIR SOURCE_DIR [--min PERCENT]

Prints one row per file of src/ (lines covered of lines with code) and every function that no test
reached. A function template counts as reached when any of its instantiations ran. Exits with 1
when a file is below PERCENT (80 by default) or a function was never reached.
"""
import gzip
import json
import os
import subprocess
import sys
import tempfile


def gcov_records(build, gcda):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["gcov", "--json-format", "--preserve-paths", "-o", os.path.dirname(gcda), gcda],
                       cwd=out, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name in os.listdir(out):
            if name.endswith(".gcov.json.gz"):
                with gzip.open(os.path.join(out, name)) as f:
                    yield json.load(f)


def main():
    args = sys.argv[1:]
    minimum = 80.0
    if "--min" in args:
        i = args.index("--min")
        minimum = float(args[i + 1])
        del args[i:i + 2]
    build, source = (os.path.realpath(a) for a in args)
    src = os.path.join(source, "src") + os.sep
    lines = {}      # file -> {line: covered}
    functions = {}  # (file, start line) -> (name, reached)
    for root, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".gcda") or "/CMakeFiles/quadseek_" not in root + "/":
                continue
            for record in gcov_records(build, os.path.join(root, name)):
                for f in record["files"]:
                    path = os.path.realpath(os.path.join(record.get("current_working_directory", ""), f["file"]))
                    if not path.startswith(src):
                        continue
                    file_lines = lines.setdefault(path, {})
                    for line in f["lines"]:
                        n = line["line_number"]
                        file_lines[n] = file_lines.get(n, False) or line["count"] > 0
                    for fn in f["functions"]:
                        key = (path, fn["start_line"])
                        name = fn["demangled_name"].split("(")[0]
                        reached = functions.get(key, (name, False))[1] or fn["execution_count"] > 0
                        functions[key] = (name, reached)
    if not lines:
        print("no coverage data under " + build)
        return 1
    failed = False
    print("%-40s %8s %7s" % ("file", "lines", "covered"))
    for path in sorted(lines):
        covered = sum(lines[path].values())
        total = len(lines[path])
        percent = 100.0 * covered / total if total else 100.0
        mark = ""
        if percent < minimum:
            mark = "  below %.0f%%" % minimum
            failed = True
        print("%-40s %8d %6.1f%%%s" % (os.path.relpath(path, source), total, percent, mark))
    unreached = sorted((os.path.relpath(p, source), line, name) for (p, line), (name, reached) in functions.items()
                       if not reached)
    for path, line, name in unreached:
        print("unreached: %s:%d %s" % (path, line, name))
    failed = failed or bool(unreached)
    all_covered = sum(sum(v.values()) for v in lines.values())
    all_total = sum(len(v) for v in lines.values())
    print("src/: %d of %d lines (%.1f%%), %d of %d functions reached"
          % (all_covered, all_total, 100.0 * all_covered / all_total, len(functions) - len(unreached), len(functions)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
