#!/usr/bin/env python3
"""Distributed query answering against one store, on LUBM(10).

    bench/distributed/run.py [--build build] [--data folder] [--work folder]
                             [--results bench/results] [--parts 2 4] [--runs 3]

LUBM(10) (lubm10.nt.gz, which the repository does not carry: put it into
data/lubm or name its folder with --data) is materialised with
data/lubm/lubm.dlog on one store and exported, so that every query has
answers. The materialised file
is then:
  - answered on one "seq" store: the benchmark's 14 queries (data/lubm),
    every match
    counted once (the shell's variable "distinct" false), as the node
    servers count;
  - partitioned with the `partition` command into each number of parts,
    the partitioning timed;
  - loaded into one CppZarvo per part on this machine, the nodes connected
    over loopback, and the same 14 queries (with their patterns in a joining
    order, tests/distributed/queries) answered from node 0.
Every query runs --runs times on each set-up and the fastest run is shown.
The answer counts of every set-up must equal the single store's; the exit
status is 1 otherwise. The times are reported, never checked. A Markdown
table goes to the results folder as distributed-lubm10.md.
"""

import argparse
import datetime
import os
import platform
import shutil
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
LUBM_DATA = os.path.join(ROOT, 'data', 'lubm')
sys.path.insert(0, os.path.join(ROOT, 'tests', 'distributed'))
import cluster  # noqa: E402

DISTRIBUTED_QUERIES = os.path.join(ROOT, 'tests', 'distributed', 'queries')


def log(message):
    print(message, file=sys.stderr, flush=True)


def materialise(binary, work, source, target):
    """Writes the materialised data set as N-Triples; returns its triple count."""
    node = cluster.Node(binary, work, 'materialise')
    try:
        before = node.mark()
        node.send('init seq noeq', 'import %s' % cluster.quote(source), 'import %s' % cluster.quote(os.path.join(LUBM_DATA, 'lubm.dlog')), 'mat')
        match = node.wait_for(r'Total number of stored triples: \d+ -> (\d+)( \([^)]*\))?\.', before, limit=3600)
        node.send('export %s "N-Triples"' % cluster.quote(target), 'echo exported')
        node.wait_for(r'exported\n', before, limit=3600)
        return int(match.group(1))
    finally:
        node.finish()


def query_files(folder):
    return [os.path.join(folder, 'lubm-q%02d.sparql' % number) for number in range(1, 15)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--data', default=LUBM_DATA, help='folder of lubm10.nt.gz (default: data/lubm)')
    parser.add_argument('--work', default=None)
    parser.add_argument('--results', default=os.path.join(BENCH, 'results'))
    parser.add_argument('--parts', type=int, nargs='+', default=[2, 4])
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, 'CppZarvo'))
    work = os.path.abspath(args.work or os.path.join(args.build, 'bench-distributed'))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'lubm10-materialised.nt')
    log('materialising LUBM(10)')
    source = os.path.abspath(os.path.join(args.data, 'lubm10.nt.gz'))
    if not os.path.exists(source):
        log('cannot find %s: LUBM(10) is not part of the repository; put lubm10.nt.gz into %s or name its folder with --data' % (source, LUBM_DATA))
        return 1
    triples = materialise(binary, work, source, data)
    log('one store')
    single_runs = [cluster.single_store_counts(binary, work, data, query_files(LUBM_DATA)) for _ in range(args.runs)]
    single = [(single_runs[0][index][0], min(run[index][1] for run in single_runs) * 1000.0) for index in range(14)]
    columns = []
    failed = False
    for parts in args.parts:
        folder = os.path.join(work, '%d-parts' % parts)
        os.makedirs(folder)
        copy = os.path.join(folder, os.path.basename(data))
        shutil.copyfile(data, copy)
        log('partitioning into %d parts' % parts)
        partition_seconds = cluster.partition(binary, work, copy, parts)
        start = time.monotonic()
        nodes = cluster.Cluster(binary, work, copy, parts, threads=2)
        startup_seconds = time.monotonic() - start
        try:
            results = []
            for query_file in query_files(DISTRIBUTED_QUERIES):
                runs = [nodes.ask(0, query_file, limit=3600) for _ in range(args.runs)]
                results.append((runs[0][0], min(milliseconds for _, milliseconds in runs)))
        finally:
            nodes.close()
        columns.append((parts, partition_seconds, startup_seconds, results))
        for index, ((count, _), (reference, _)) in enumerate(zip(results, single), 1):
            if count != reference:
                failed = True
                log('query %d: %d answers on %d nodes, %d on one store' % (index, count, parts, reference))
    commit = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    lines = ['## Distributed query answering: LUBM(10) materialised, %s triples' % format(triples, ','), '',
             '%s, %d cores; commit %s, %s. Every node a CppZarvo process with 2 worker threads over a "seq" store, '
             'all on this machine over loopback; the fastest of %d runs, in milliseconds as the shells report them; '
             'queries started at node 0.' % (platform.platform(), os.cpu_count(), commit, datetime.date.today().isoformat(), args.runs), '']
    header = '| Query | Answers | One store ms |' + ''.join(' %d nodes ms |' % parts for parts, _, _, _ in columns)
    lines.append(header)
    lines.append('|' + '---|' * (3 + len(columns)))
    for index in range(14):
        row = '| lubm-q%02d | %s | %.1f |' % (index + 1, format(single[index][0], ','), single[index][1])
        for _, _, _, results in columns:
            row += ' %d |' % results[index][1]
        lines.append(row)
    lines.append('')
    lines.append('| Set-up | Partitioning s | Start-up s (load, connect) |')
    lines.append('|---|---|---|')
    for parts, partition_seconds, startup_seconds, _ in columns:
        lines.append('| %d parts | %.1f | %.1f |' % (parts, partition_seconds, startup_seconds))
    table = '\n'.join(lines) + '\n'
    print(table)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, 'distributed-lubm10.md'), 'w') as output:
        output.write(table)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
