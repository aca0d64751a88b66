#!/usr/bin/python3
"""Counts the answers of benchmark queries with rdflib, as a check of the
expected counts that does not go through this store.

    crosscheck.py DATA.nt[.gz] QUERY.sparql... [--counts FILE.counts]

rdflib does no reasoning: give it a materialised file for queries that need
the rules, or the explicit file for queries that use only explicit classes
and properties (the extra queries are written that way). With --counts, the
counts are compared with those of the file (as the generator writes it) and
the exit status is 1 when one differs. Meant for small files only.
"""

import argparse
import gzip
import json
import os
import sys

import rdflib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("queries", nargs="+")
    parser.add_argument("--counts")
    args = parser.parse_args()
    graph = rdflib.Graph()
    opener = gzip.open if args.data.endswith(".gz") else open
    with opener(args.data, "rb") as data:
        graph.parse(data, format="nt")
    expected = {}
    if args.counts:
        with open(args.counts) as f:
            expected = json.load(f)["counts"]
    failed = False
    for path in args.queries:
        name = os.path.basename(path)[:-len(".sparql")]
        with open(path) as f:
            count = len(list(graph.query(f.read())))
        verdict = ""
        if name in expected:
            verdict = "ok" if expected[name] == count else "EXPECTED %d" % expected[name]
            failed = failed or expected[name] != count
        print("%s %d %s" % (name, count, verdict))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
