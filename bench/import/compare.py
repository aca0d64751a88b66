#!/usr/bin/env python3
"""The import of one N-Triples file by two builds of the shell, in pairs.

    compare.py [--pairs N] [--cpus LIST] [--threads-cpus LIST] FILE.nt NEW OLD

NEW and OLD are CppZarvo binaries (say, of this commit and of the one
before). Each case runs both in turn, N pairs (8 by default), the first of
each pair alternating, each run a fresh process; its time is the shell's own
"Import operation took" figure. The cases:

- one thread: FILE.nt into a "seq" store;
- one thread: FILE.nt.gz (made beside FILE.nt when missing) into a "seq"
  store, read through gzip's pipe;
- 8 importer threads: FILE.nt cut into 16 files at line boundaries (made
  beside FILE.nt when missing) into a "par-simple-nn" store.

Both builds must report the same counts. --cpus pins the one-thread runs and
--threads-cpus the 8-thread runs to those processors (taskset), which a
machine shared with other work needs. The table gives each build's median,
the median of the pairs' ratios NEW/OLD with their range, and how many
pairs NEW was slower in: a ratio above 1.00 is a slower import.
"""

import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

PIECES = 16
IMPORT_TIME = re.compile(r"Import operation took ([0-9.]+) s\.")
COUNTS = re.compile(r"([0-9]+) data items were updated, of which ([0-9]+) were unique\.")


def prepare(data):
    """The .gz and the pieces beside the file, made once."""
    compressed = data + ".gz"
    if not os.path.exists(compressed):
        with open(data, "rb") as source, gzip.open(compressed + ".part", "wb", compresslevel=6) as target:
            shutil.copyfileobj(source, target, 1 << 20)
        os.rename(compressed + ".part", compressed)
    pieces = ["%s.part%02d.nt" % (data, index) for index in range(PIECES)]
    if not all(os.path.exists(piece) for piece in pieces):
        with open(data, "rb") as source:
            lines = source.readlines()
        per_piece = (len(lines) + PIECES - 1) // PIECES
        for index, piece in enumerate(pieces):
            with open(piece, "wb") as target:
                target.writelines(lines[index * per_piece:(index + 1) * per_piece])
    return compressed, pieces


def run_once(shell, root, script, cpus):
    command = [shell, "-shell", root + "/"]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    result = subprocess.run(command, input=script, capture_output=True, text=True, check=False)
    times = IMPORT_TIME.findall(result.stdout)
    counts = COUNTS.findall(result.stdout)
    if len(times) != 1 or len(counts) != 1:
        sys.exit("%s did not report one import:\n%s%s" % (shell, result.stdout, result.stderr))
    return float(times[0]), counts[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=8)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--threads-cpus", default="")
    parser.add_argument("data")
    parser.add_argument("new")
    parser.add_argument("old")
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    compressed, pieces = prepare(data)
    root = tempfile.mkdtemp(prefix="zarvo-import-compare-")
    try:
        facts = os.path.join(root, "facts")
        os.mkdir(facts)
        for path in [data, compressed] + pieces:
            os.symlink(path, os.path.join(facts, os.path.basename(path)))
        name = os.path.basename(data)
        cases = [
            ("one thread, N-Triples into \"seq\"", "init seq\nimport %s\nquit\n" % name, args.cpus),
            ("one thread, the .gz into \"seq\"", "init seq\nimport %s.gz\nquit\n" % name, args.cpus),
            ("8 threads, %d files into \"par-simple-nn\"" % PIECES,
             "init par-simple-nn\nthreads 8\nimport %s\nquit\n" % " ".join(os.path.basename(piece) for piece in pieces), args.threads_cpus),
        ]
        print("File: %s; %d pairs per case; NEW %s, OLD %s\n" % (data, args.pairs, args.new, args.old))
        print("| Case | NEW s (median) | OLD s (median) | NEW/OLD, median of pairs | range | pairs NEW slower |")
        print("|---|---|---|---|---|---|")
        for title, script, cpus in cases:
            new_times, old_times, ratios = [], [], []
            for pair in range(args.pairs):
                order = [args.new, args.old] if pair % 2 == 0 else [args.old, args.new]
                outcome = {}
                for shell in order:
                    outcome[shell] = run_once(shell, root, script, cpus)
                if outcome[args.new][1] != outcome[args.old][1]:
                    sys.exit("The builds report different counts for %s: %s and %s" % (title, outcome[args.new][1], outcome[args.old][1]))
                new_times.append(outcome[args.new][0])
                old_times.append(outcome[args.old][0])
                ratios.append(outcome[args.new][0] / outcome[args.old][0])
            print("| %s | %.3f | %.3f | %.3f | %.3f-%.3f | %d of %d |" % (
                title, statistics.median(new_times), statistics.median(old_times), statistics.median(ratios),
                min(ratios), max(ratios), sum(ratio > 1 for ratio in ratios), len(ratios)), flush=True)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
