#!/usr/bin/env python3
"""Runs one case of bench_reasoning under two builds side by side.

    bench/reasoning/compare.py [--runs N] <base build> <new build> <case...>

for example

    bench/reasoning/compare.py --runs 5 ../base/build build tc rand 1000 2000 42 transitive

Each run starts both programs at once, one beside the other, so that both
see the same load of a shared machine; the figures are thread CPU seconds.
Prints every run, then for each materialisation the medians of both builds
and the median of the ratios new / base of the runs made together, and the
highest peak resident memory after the first and after the last
materialisation. With BENCH_REASONING_FIRST_ONLY set, only the first
materialisation runs.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

MATERIALISATION = re.compile(r"materialisation: ([\d.]+) s, CPU ([\d.]+) s, peak RSS (\d+) MB")
NAMES = ["first", "deletion of 1 %", "re-addition of 1 %"]


def program(build):
    path = os.path.join(build, "bench", "reasoning", "bench_reasoning")
    if not os.access(path, os.X_OK):
        sys.exit("no bench_reasoning in " + build)
    return path


def figures(output):
    return [(float(cpu), int(rss)) for _, cpu, rss in MATERIALISATION.findall(output)]


def main():
    parser = argparse.ArgumentParser(description="Runs one bench_reasoning case under two builds side by side.")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("case", nargs=argparse.REMAINDER)
    arguments = parser.parse_args()
    if not arguments.case:
        parser.error("no case given")
    programs = [program(arguments.base), program(arguments.new)]
    runs = []
    for run in range(arguments.runs):
        processes = [subprocess.Popen([path] + arguments.case, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for path in programs]
        outputs = [process.communicate()[0] for process in processes]
        for process, output in zip(processes, outputs):
            if process.returncode != 0:
                sys.exit("%s failed:\n%s" % (process.args[0], output[-2000:]))
        base, new = (figures(output) for output in outputs)
        if not base or len(base) != len(new):
            sys.exit("unexpected output:\n" + outputs[0][-2000:] + "\n" + outputs[1][-2000:])
        runs.append((base, new))
        print("run %d: base %s, new %s CPU s; peak RSS base %d, new %d MB" % (run + 1, " ".join("%.3f" % cpu for cpu, _ in base), " ".join("%.3f" % cpu for cpu, _ in new), base[-1][1], new[-1][1]), flush=True)
    for index in range(len(runs[0][0])):
        ratios = [new[index][0] / base[index][0] for base, new in runs]
        print("%s: base %.3f s, new %.3f s, new / base %.3f (runs: %s)" % (
            NAMES[index] if index < len(NAMES) else "materialisation %d" % (index + 1),
            statistics.median(base[index][0] for base, _ in runs),
            statistics.median(new[index][0] for _, new in runs),
            statistics.median(ratios), " ".join("%.3f" % ratio for ratio in ratios)))
    print("peak RSS after the first materialisation: base %d, new %d MB; after the last: base %d, new %d MB" % (
        max(base[0][1] for base, _ in runs), max(new[0][1] for _, new in runs),
        max(base[-1][1] for base, _ in runs), max(new[-1][1] for _, new in runs)))


if __name__ == "__main__":
    main()
