#!/usr/bin/env python3
"""End-to-end tests of distributed query answering with real processes.

    distributed_test.py lubm <binary> <benchmark data folder> <work folder> [--namespaces]
        partitions LUBM(1) into 2, 3 and 4 parts (and its materialised form,
        where no query has an empty answer, into 3) with `partition`, starts
        one CppZarvo per part and checks that the 14 LUBM queries' answer
        counts equal those of the benchmark's queries on one store holding
        all the data (the nodes run the queries of queries/, whose patterns
        are ordered to join). With --namespaces
        every node runs in a network namespace of its own, joined by a
        bridge (root and the command ip only; otherwise the test reports
        a skip).
    distributed_test.py fault <binary> <benchmark data folder> <work folder>
        kills one of three nodes during a query: the others report it and
        stop, and every process ends within a bound.
    distributed_test.py refusal <binary> <work folder>
        peers that claim a wrong ID, or that come from an address no node is
        configured at, are refused; the real peer then connects.
    distributed_test.py blank-nodes <binary> <work folder>
        a join through blank nodes on 1, 2 and 3 nodes (partition 1
        included), over a file with a blank-node subject, a syntax error and
        a literal of an unknown datatype in the middle, and a DISTINCT query;
        each answer count equals one store's.
    distributed_test.py output-file <binary> <work folder>
        answers from three nodes go to a file, which holds every answer
        that the summary counts as soon as it is printed; then one node is
        killed while the answers go to a file: the file keeps the answers of
        the query before.
    distributed_test.py killed-origin <binary> <work folder>
        the node that started a query is killed while the answers go to a
        file: the file keeps what it held before the query.
    distributed_test.py silent-connections <binary> <work folder>
        three connections that never identify themselves, opened before the
        real peer starts, are closed in time and the peer connects.
    distributed_test.py flood <binary> <work folder>
        a query whose written order makes cross products, over occurrence
        rows that send every pair to every node: each node sends each other
        node many credit windows of partial bindings while it receives as
        many, and every origin gets one store's answer count.
    distributed_test.py written-order [--binary B] [--data D] [--work W] [--small] [query numbers]
        the benchmark's queries (2 unless numbers are given) in their
        written order on 3 nodes over the materialised LUBM(1), each compared
        with one store, saying what it does as it goes; a benchmark run by
        hand, not a CI test (query 2 takes minutes; query 9 begins with
        billions of partial bindings and does not finish in practice).
        B is build/CppZarvo and D data/lubm of this checkout unless given;
        W is a new temporary folder, removed at the end, unless given.
        --small takes the part of the data about one department (and every
        university's type) in its place, which answers in seconds.
    distributed_test.py frozen-peer <binary> <work folder>
        stops one of three nodes with SIGSTOP during a query: the origin's
        query ends, naming the frozen node, and the time it took after the
        freeze is printed (the peer timeout and a few seconds more); once
        resumed, the frozen node names no peer as stopped.
    distributed_test.py interrupted-query <binary> <work folder>
        Ctrl-C at the origin of a query that waits for a frozen peer stops
        the origin's node server and ends the query and the origin's shell.
    distributed_test.py paused-output <binary> <work folder>
        the origin's output takes nothing for four peer timeouts while the
        answers of both nodes come (a FIFO whose reader pauses, and the
        shell's standard output left unread): the set-up goes on and the
        reader gets every answer once.
    distributed_test.py concurrent <binary> <benchmark data folder> <work folder> [rounds]
        every node of 2, 3 and 4 over the materialised LUBM(1) starts a
        benchmark query in its written order at the same moment (queries 8
        and 8 with one worker thread; 8, 7 and 14; 7, 8, 14 and 6), round
        after round: every query completes with one store's answer count;
        prints each round's time beside the time of the same queries one
        after another.

Exit status 0 on success, 1 on failure, 77 for a skip.
"""

import argparse
import gzip
import os
import re
import shutil
import signal
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402

SKIP = 77


def prepare(work, data, parts_list):
    """The data copied into the work folder and partitioned per count."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copies = {}
    for parts in parts_list:
        folder = os.path.join(work, '%d-parts' % parts)
        os.makedirs(folder)
        copy = os.path.join(folder, os.path.basename(data))
        shutil.copyfile(data, copy)
        cluster.partition(BINARY, work, copy, parts)
        copies[parts] = copy
    return copies


# The benchmark's queries with their patterns in a joining order.
DISTRIBUTED_QUERIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'queries')


def query_files(queries):
    return [os.path.join(queries, 'lubm-q%02d.sparql' % number) for number in range(1, 15)]


def run_lubm(benchmark, work, namespaces):
    if namespaces and not cluster.is_root():
        print('SKIP: the network-namespace set-up needs root; run the test as root to include it.')
        return SKIP
    if namespaces and shutil.which('ip') is None:
        print('SKIP: the network-namespace set-up needs the command ip (Debian package iproute2).')
        return SKIP
    failed = False
    for data_name, parts_list in (('lubm1.nt.gz', (2, 3, 4)), ('lubm1-materialised.nt.gz', (3,))):
        data = os.path.join(benchmark, data_name)
        expected = [count for count, _ in cluster.single_store_counts(BINARY, work, data, query_files(benchmark))]
        print('%s on one store:' % data_name, expected)
        copies = prepare(os.path.join(work, data_name), data, parts_list)
        for parts, copy in copies.items():
            spaces = cluster.Namespaces(parts) if namespaces else None
            try:
                nodes = cluster.Cluster(BINARY, work, copy, parts, threads=2, namespaces=spaces)
                try:
                    counts = [nodes.ask(index % parts, query_file)[0] for index, query_file in enumerate(query_files(DISTRIBUTED_QUERIES))]
                finally:
                    nodes.close()
            finally:
                if spaces is not None:
                    spaces.remove()
            print('%s on %d nodes:' % (data_name, parts), counts)
            for number, (count, reference) in enumerate(zip(counts, expected), 1):
                if count != reference:
                    failed = True
                    print('  query %d: %d answers across %d nodes, %d on one store' % (number, count, parts, reference))
    return 1 if failed else 0


def run_fault(benchmark, work):
    copies = prepare(os.path.join(work, 'fault'), os.path.join(benchmark, 'lubm1.nt.gz'), (3,))
    long_query = os.path.join(work, 'fault', 'cross-product.sparql')
    with open(long_query, 'w') as output:
        output.write('PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n'
                     'PREFIX ub: <http://swat.cse.lehigh.edu/onto/univ-bench.owl#>\n'
                     'SELECT ?x ?y WHERE { ?x rdf:type ub:UndergraduateStudent . ?y rdf:type ub:UndergraduateStudent }\n')
    answers = start_answers_file(os.path.join(work, 'fault'))
    nodes = cluster.Cluster(BINARY, work, copies[3], 3, threads=2)
    try:
        origin = nodes.nodes[0]
        before = [node.mark() for node in nodes.nodes]
        origin.send('set output %s' % cluster.quote(answers), 'server 0 run %s' % cluster.quote(long_query))
        # Answers flow once every node has the plan: the query is under way.
        wait_for_answers_in_transit(answers, EARLIER_ANSWERS, size=10000)
        started = time.monotonic()
        nodes.nodes[2].kill()
        # The origin's query ends, and both survivors report the lost peer.
        origin.wait_for(r'Query interrupted\.', before[0])
        for k in (0, 1):
            nodes.nodes[k].wait_for(r"Node server '%d' (has been terminated|encountered an error)\." % k, before[k])
        print('the survivors stopped %.1f s after the kill' % (time.monotonic() - started))
        # Each names the node it lost and says in words how; the killed node
        # is named by at least one of them.
        lost = re.compile(r"Node server '(\d)' closed its connection\.|The connection to node server '(\d)' was reset\.|Node server '(\d)' has stopped answering|Node server '\d' stopped: ")
        named = set()
        for k in (0, 1):
            text = nodes.nodes[k].text[before[k]:]
            print('node %d said: %s' % (k, ' | '.join(match.group(0) for match in lost.finditer(text))))
            if lost.search(text) is None or re.search(r'Error (reading from|writing to) a socket', text):
                print('FAILED: node %d did not say in words which node it lost:\n%s' % (k, text))
                return 1
            named |= {group for match in lost.finditer(text) for group in match.groups() if group is not None}
            named |= set(re.findall(r"stopped: .*node server '(\d)'", text))
        if '2' not in named:
            print('FAILED: no survivor named node 2')
            return 1
        # They can be stopped and ended at once.
        for k in (0, 1):
            mark = nodes.nodes[k].mark()
            nodes.nodes[k].send('server %d stop' % k, 'echo stopped %d' % k)
            nodes.nodes[k].wait_for(r'stopped %d\n' % k, mark)
    finally:
        nodes.close()
    return 0


def run_refusal(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    port0, port1 = cluster.free_ports(2)
    node0 = cluster.Node(BINARY, work, 'node 0')
    node1 = None
    try:
        node0.send('init seq noeq', 'server 0 init 1 2',
                   'server 0 set 0 "127.0.0.1" %d' % port0,
                   'server 0 set 1 "127.0.0.2" %d' % port1,
                   'server 0 start')
        node0.wait_for(r"Node server '0' has been started\.")
        attempts = [
            ('127.0.0.1', 1, r"refused a connection\. The connection from '127\.0\.0\.1' was refused: no node that still has to connect to this node is configured at that address\."),
            ('127.0.0.2', 0, r"refused a connection\. The connection from '127\.0\.0\.2' claiming node ID 0 was refused: only nodes with IDs above 0 connect to this node\."),
            ('127.0.0.2', 2, r"refused a connection\. The connection from '127\.0\.0\.2' claiming node ID 2 was refused: this set-up of 2 nodes has the node IDs 0 to 1 only\."),
        ]
        for address, node_id, message in attempts:
            mark = node0.mark()
            peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            peer.bind((address, 0))
            deadline = time.monotonic() + 30
            while True:
                try:
                    peer.connect(('127.0.0.1', port0))
                    break
                except ConnectionRefusedError:
                    if time.monotonic() > deadline:
                        raise
                    peer.close()
                    peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    peer.bind((address, 0))
                    time.sleep(0.05)
            try:
                peer.sendall(struct.pack('=II', node_id, 2))
            except OSError:
                pass
            node0.wait_for(message, mark)
            peer.close()
        # The node kept waiting: the configured node 1 connects.
        node1 = cluster.Node(BINARY, work, 'node 1')
        node1.send('init seq noeq', 'server 1 init 1 2',
                   'server 1 set 0 "127.0.0.1" %d' % port0,
                   'server 1 set 1 "127.0.0.2" %d' % port1,
                   'server 1 start')
        node0.wait_for(r"Node server '0' is ready to answer queries\.")
        node1.wait_for(r"Node server '1' is ready to answer queries\.")
    finally:
        for k, node in enumerate((node0, node1)):
            if node is not None:
                node.send('server %d stop' % k)
                node.finish()
    return 0


# ---- Small data made by the test

EX = 'http://example.org/'


def write_blank_node_data(path):
    """20 pairs <s_i> :p _:b_i and <t_i> :q _:b_i, a blank-node subject, and
    in the middle of the file a syntax error and a literal whose datatype
    the store does not know (a store skips that statement too)."""
    with open(path, 'w') as output:
        for i in range(20):
            output.write('<%ss%d> <%sp> _:b%d .\n' % (EX, i, EX, i))
            if i == 10:
                output.write('this is not a statement .\n')
                output.write('_:x <%sp> <%so> .\n' % (EX, EX))
                output.write('<%su> <%sv> "3.14"^^<http://www.w3.org/2001/XMLSchema#decimal> .\n' % (EX, EX))
        for i in range(20):
            output.write('<%st%d> <%sq> _:b%d .\n' % (EX, i, EX, i))


def write_query(path, text):
    with open(path, 'w') as output:
        output.write(text)
    return path


def run_blank_nodes(work):
    """A join through blank nodes on 2 and 3 nodes, over a file with a
    blank-node subject and two faulty statements, and a DISTINCT query, each
    compared with one store; then partition 1 and one node."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'blank.nt')
    write_blank_node_data(data)
    join = write_query(os.path.join(work, 'join.sparql'), 'SELECT ?s ?t WHERE { ?s <%sp> ?b . ?t <%sq> ?b }\n' % (EX, EX))
    distinct = write_query(os.path.join(work, 'distinct.sparql'), 'SELECT DISTINCT ?p WHERE { ?s ?p ?o }\n')
    everything = write_query(os.path.join(work, 'all.sparql'), 'SELECT ?s ?p ?o WHERE { ?s ?p ?o }\n')
    expected = [count for count, _ in cluster.single_store_counts(BINARY, work, data, [join, everything])]
    # The single store: 20 join answers, 41 triples, 2 predicates.
    expected.append(2)
    print('one store:', expected)
    if expected[:2] != [20, 41]:
        print('FAILED: the single store does not give 20 and 41 answers')
        return 1
    failed = False
    for parts in (1, 2, 3):
        folder = os.path.join(work, '%d-parts' % parts)
        os.makedirs(folder)
        copy = os.path.join(folder, 'blank.nt')
        shutil.copyfile(data, copy)
        text = partition_text(copy, parts)
        if not re.search(r'The input file has 2 faulty statements, which both passes skip; the first is at line 12 and column 1: ', text) or 'Writing occurrence file.' not in text:
            print('FAILED: partition %d did not skip and report the two faulty statements:\n%s' % (parts, text))
            failed = True
        nodes = cluster.Cluster(BINARY, work, copy, parts, threads=2)
        try:
            counts = [nodes.ask(index % parts, query)[0] for index, query in enumerate((join, everything, distinct))]
        finally:
            nodes.close()
        print('%d nodes:' % parts, counts)
        if counts != expected:
            failed = True
            print('FAILED: %d nodes answer %s, one store %s' % (parts, counts, expected))
    return 1 if failed else 0


def partition_text(data_file, parts):
    """What `partition` printed; the shell must go on after it."""
    node = cluster.Node(BINARY, os.path.dirname(data_file), 'partition')
    try:
        before = node.mark()
        node.send('partition %d %s' % (parts, cluster.quote(data_file)), 'echo partition ended')
        node.wait_for(r'partition ended\n', before, limit=120)
        return node.text[before:]
    finally:
        if node.finish() != 0:
            raise cluster.NodeError('the shell of partition %d ended with %s' % (parts, node.process.returncode))


def write_typed_data(path, count):
    with open(path, 'w') as output:
        for i in range(count):
            output.write('<%sx%d> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <%sC> .\n' % (EX, i, EX))
            output.write('<%sx%d> <%sr> <%sx%d> .\n' % (EX, i, EX, EX, (i * 7) % count))


def temporary_files(target):
    """The files next to the target under which its answers are written."""
    folder, name = os.path.split(target)
    return [os.path.join(folder, entry) for entry in os.listdir(folder) if entry.startswith('.tmp-') and entry.endswith('-' + name)]


# What an answer file holds before a query whose progress a test watches.
EARLIER_ANSWERS = 'the answers of an earlier query\n'


def start_answers_file(folder):
    """An answer file in the folder that holds EARLIER_ANSWERS."""
    answers = os.path.join(folder, 'answers.txt')
    with open(answers, 'w') as output:
        output.write(EARLIER_ANSWERS)
    return answers


def wait_for_answers_in_transit(target, previous, size=100000, limit=cluster.WAIT_LIMIT):
    """Waits until answers of the running query have reached the target's
    temporary file, or until the target no longer holds what it held
    before (the query then writes into it, which the caller reports)."""
    deadline = time.monotonic() + limit
    while True:
        for path in temporary_files(target):
            try:
                if os.path.getsize(path) >= size:
                    return
            except OSError:
                pass
        if read_file(target) != previous:
            return
        if time.monotonic() > deadline:
            raise cluster.NodeError('no answers reached the file within %d s' % limit)
        time.sleep(0.05)


def read_file(path):
    with open(path) as source:
        return source.read()


def prepare_typed_data(work, count):
    """The typed data partitioned into 3, with a join and a cross-product
    query over it."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'typed.nt')
    write_typed_data(data, count)
    cluster.partition(BINARY, work, data, 3)
    join = write_query(os.path.join(work, 'join.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sC> . ?x <%sr> ?y . ?y a <%sC> }\n' % (EX, EX, EX))
    cross = write_query(os.path.join(work, 'cross.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sC> . ?y a <%sC> }\n' % (EX, EX))
    return data, join, cross


def run_output_file(work, count=3000):
    """Answers that come from every node go to a file: as soon as the summary
    is printed, the file holds every answer it counts, once. Then a node is
    killed while the answers of a query go to a file: the file keeps the
    answers of the query before, so that no partial file passes for a whole
    answer."""
    data, join, cross = prepare_typed_data(work, count)
    answers = os.path.join(work, 'answers.txt')
    nodes = cluster.Cluster(BINARY, work, data, 3, threads=2)
    try:
        origin = nodes.nodes[0]
        for attempt in range(3):
            before = origin.mark()
            origin.send('set output %s' % cluster.quote(answers), 'server 0 run %s' % cluster.quote(join))
            match = origin.wait_for(r'Query evaluation took \d+ ms and it returned (\d+) answers\.', before)
            # An answer file declares its prefixes first (none here).
            rows = [line for line in read_file(answers).split('\n') if line and not line.startswith('@prefix ')]
            if int(match.group(1)) != count or len(rows) != count or len(set(rows)) != count:
                print('FAILED: run %d reported %s answers; the file holds %d rows, %d distinct; expected %d' % (attempt, match.group(1), len(rows), len(set(rows)), count))
                return 1
        print('the answer file held every reported answer in 3 runs')
        whole = read_file(answers)
        before = origin.mark()
        origin.send('set output %s' % cluster.quote(answers), 'server 0 run %s' % cluster.quote(cross))
        origin.wait_for(r'Output will be printed to file', before)
        wait_for_answers_in_transit(answers, whole)
        nodes.nodes[2].kill()
        origin.wait_for(r'Query interrupted\.', before)
        origin.wait_for(r"The answers are incomplete, so the output file '.*answers\.txt' has been left as it was\.", before)
        if read_file(answers) != whole:
            print('FAILED: the answer file does not hold the answers of the query before')
            return 1
        if temporary_files(answers):
            print('FAILED: the partial answers are still there: %s' % temporary_files(answers))
            return 1
        if re.search(r'Query evaluation took', origin.text[before:]):
            print('FAILED: the interrupted query was reported complete')
            return 1
        print('the answer file kept the answers of the query before')
    finally:
        nodes.close()
    return 0


def run_killed_origin(work, count=3000):
    """The origin is killed (SIGKILL) while the answers of its query go to a
    file: the file holds what it held before the query, so that no file
    passes for a whole answer, and the other nodes report the lost peer."""
    data, _, cross = prepare_typed_data(work, count)
    answers = os.path.join(work, 'output', 'answers.txt')
    os.makedirs(os.path.dirname(answers))
    earlier = 'the answers of an earlier query\n'
    with open(answers, 'w') as output:
        output.write(earlier)
    nodes = cluster.Cluster(BINARY, work, data, 3, threads=2)
    try:
        origin = nodes.nodes[0]
        before = [node.mark() for node in nodes.nodes]
        # A name relative to the output folder, as a user gives it.
        origin.send('set output "answers.txt"', 'server 0 run %s' % cluster.quote(cross))
        origin.wait_for(r'Output will be printed to file', before[0])
        wait_for_answers_in_transit(answers, earlier)
        origin.kill()
        if read_file(answers) != earlier:
            print('FAILED: the killed origin left %d bytes in the answer file instead of what it held before' % os.path.getsize(answers))
            return 1
        for k in (1, 2):
            nodes.nodes[k].wait_for(r"Node server '%d' (has been terminated|encountered an error)\." % k, before[k])
        print('the answer file kept what it held before the killed query')
    finally:
        nodes.close()
    return 0


def run_silent_connections(work):
    """Three connections that never identify themselves, opened before node 1
    starts, take no slot for long: node 1 connects and both nodes become
    ready; no node says it is ready before its connections stand."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    port0, port1 = cluster.free_ports(2)
    node0 = cluster.Node(BINARY, work, 'node 0')
    node1 = None
    silent = []
    try:
        node0.send('init seq noeq', 'set node-server-init-timeout 60000', 'server 0 init 1 2',
                   'server 0 set 0 "127.0.0.1" %d' % port0,
                   'server 0 set 1 "127.0.0.1" %d' % port1,
                   'server 0 start')
        node0.wait_for(r"Node server '0' has been started\.")
        deadline = time.monotonic() + 30
        while len(silent) < 3:
            peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                peer.connect(('127.0.0.1', port0))
                silent.append(peer)
            except ConnectionRefusedError:
                peer.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        # Whether node 0 has taken the silent connections before node 1
        # connects or not, node 1 must get in.
        started = time.monotonic()
        node1 = cluster.Node(BINARY, work, 'node 1')
        node1.send('init seq noeq', 'set node-server-init-timeout 60000', 'server 1 init 1 2',
                   'server 1 set 0 "127.0.0.1" %d' % port0,
                   'server 1 set 1 "127.0.0.1" %d' % port1,
                   'server 1 start')
        node0.wait_for(r"did not identify its node within \d+ ms\.")
        node0.wait_for(r"Node server '0' is ready to answer queries\.")
        node1.wait_for(r"Node server '1' is ready to answer queries\.")
        print('both nodes were ready %.1f s after node 1 started' % (time.monotonic() - started))
        # The connection stands: a query runs across both nodes.
        mark = node1.mark()
        node1.send('set output null', 'server 1 run ! SELECT ?s WHERE { ?s ?p ?o }')
        node1.wait_for(r'Query evaluation took \d+ ms and it returned 0 answers\.', mark)
        for node in (node0, node1):
            if re.search(r'encountered an error', node.text):
                print('FAILED: %s reported an error:\n%s' % (node.name, node.text))
                return 1
    finally:
        for peer in silent:
            peer.close()
        for k, node in enumerate((node0, node1)):
            if node is not None:
                node.send('server %d stop' % k)
                node.finish()
    return 0


# The subjects of the one department that --small keeps, with every
# university's type (so that query 2 still begins with a cross product).
ONE_DEPARTMENT = re.compile(r'<http://www\.(Department0\.University0\.edu[/>]|University\d+\.edu> <http://www\.w3\.org/1999/02/22-rdf-syntax-ns#type> )')

# How long a query of written-order may take, and how often it says that it
# still runs.
WRITTEN_ORDER_LIMIT_SECONDS = 24 * 3600
PROGRESS_SECONDS = 30


def write_one_department(source, target):
    """The lines of the gzipped N-Triples source whose subject belongs to
    Department0 of University0, and the types of the universities."""
    with gzip.open(source, 'rt', encoding='utf-8') as lines, open(target, 'w', encoding='utf-8') as output:
        for line in lines:
            if ONE_DEPARTMENT.match(line):
                output.write(line)


def run_written_order(benchmark, work, numbers, small, parts=3):
    """The benchmark's queries in their written order (so that early
    conjuncts form cross products and the nodes send each other floods of
    partial bindings) on the materialised LUBM(1), or one department of it:
    every query completes with one store's answer count. Prints the times
    beside one store's, and every step as it begins."""
    data = os.path.join(benchmark, 'lubm1-materialised.nt.gz')
    if small:
        os.makedirs(work, exist_ok=True)
        department = os.path.join(work, 'one-department.nt')
        print('taking the part of %s about one department into %s' % (data, department))
        write_one_department(data, department)
        data = department
    queries = [os.path.join(benchmark, 'lubm-q%02d.sparql' % number) for number in numbers]
    print('answering queries %s on one store over %s' % (numbers, data))
    reference = cluster.single_store_counts(BINARY, work, data, queries)
    print('partitioning %s into %d parts in %s' % (data, parts, work))
    copies = prepare(os.path.join(work, 'written-order'), data, (parts,))
    print('starting %d nodes' % parts)
    nodes = cluster.Cluster(BINARY, work, copies[parts], parts, threads=2)
    failed = False
    try:
        for number, query, (expected, seconds) in zip(numbers, queries, reference):
            print('query %d: %d answers in %.3f s on one store; now on %d nodes in the written order' % (number, expected, seconds, parts))
            started = time.monotonic()
            mark = nodes.start(0, query)
            while True:
                try:
                    count, milliseconds = nodes.result(0, mark, limit=PROGRESS_SECONDS)
                    break
                except cluster.NodeError:
                    # Only a wait that ran out goes on; a failure of the
                    # query or of a node is raised again.
                    elapsed = time.monotonic() - started
                    if nodes.nodes[0].process.poll() is not None or cluster.RESULT.search(nodes.nodes[0].text, mark) or elapsed > WRITTEN_ORDER_LIMIT_SECONDS:
                        raise
                    print('query %d: still running on %d nodes after %.0f s' % (number, parts, elapsed))
            print('query %d: %d answers in %.1f s on %d nodes; %d in %.3f s on one store' % (number, count, milliseconds / 1000.0, parts, expected, seconds))
            if count != expected:
                failed = True
                print('FAILED: query %d gave %d answers on %d nodes, %d on one store' % (number, count, parts, expected))
    finally:
        nodes.close()
    return 1 if failed else 0


def written_order(arguments):
    """written-order with its options; see the usage above."""
    project = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
    parser = argparse.ArgumentParser(prog='distributed_test.py written-order')
    parser.add_argument('--binary', default=os.path.join(project, 'build', 'CppZarvo'))
    parser.add_argument('--data', default=os.path.join(project, 'data', 'lubm'))
    parser.add_argument('--work')
    parser.add_argument('--small', action='store_true')
    parser.add_argument('numbers', nargs='*', type=int, default=[2])
    options = parser.parse_args(arguments)
    global BINARY
    BINARY = os.path.abspath(options.binary)
    benchmark = os.path.abspath(options.data)
    if not os.access(BINARY, os.X_OK):
        print('The shell %s is missing: build it first (bash scripts/setup.sh, or cmake --build build --target CppZarvo).' % BINARY)
        return 1
    if not os.path.exists(os.path.join(benchmark, 'lubm1-materialised.nt.gz')):
        print('The benchmark data is not in %s: name the folder of lubm1-materialised.nt.gz and the queries with --data.' % benchmark)
        return 1
    work = os.path.abspath(options.work) if options.work else tempfile.mkdtemp(prefix='zarvo-written-order-')
    # A run ended by a signal still ends its nodes and removes its folder.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        return run_written_order(benchmark, work, options.numbers, options.small)
    except cluster.NodeError as error:
        print('FAILED:', error)
        return 1
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)


def write_flood_data(path, count):
    """Two classes of `count` members each, every member of the first
    linked to one of the second."""
    rdf_type = '<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>'
    with open(path, 'w') as output:
        for i in range(count):
            output.write('<%sx%d> %s <%sA> .\n' % (EX, i, rdf_type, EX))
            output.write('<%sy%d> %s <%sB> .\n' % (EX, i, rdf_type, EX))
            output.write('<%sx%d> <%sr> <%sy%d> .\n' % (EX, i, EX, EX, (i * 7) % count))
            output.write('<%sy%d> <%ss> <%sx%d> .\n' % (EX, i, EX, EX, (i * 11) % count))


def run_flood(work, count=400, parts=3):
    """A query in an order that makes cross products: every node sends every
    other node far more partial bindings than one credit window holds, while
    it receives as many; the query completes with one store's answer count."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'flood.nt')
    write_flood_data(data, count)
    query = write_query(os.path.join(work, 'flood.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sA> . ?y a <%sB> . ?x <%sr> ?y . ?y <%ss> ?z }\n' % (EX, EX, EX, EX))
    expected = cluster.single_store_counts(BINARY, work, data, [query])[0][0]
    cluster.partition(BINARY, work, data, parts)
    # Every resource is said to occur at every node: rows that say too much
    # cost messages, never answers, and here every pair of the cross product
    # goes to every other node.
    occurrences = data + '.ocr'
    with open(occurrences) as source:
        lines = source.readlines()
    with open(occurrences, 'w') as output:
        for line in lines:
            if line.startswith('@prefix') or not line.strip():
                output.write(line)
            else:
                output.write(re.sub(r'( \d+)* \.$', '', line.rstrip('\n')) + ''.join(' %d' % k for k in range(parts)) + ' .\n')
    nodes = cluster.Cluster(BINARY, work, data, parts, threads=2)
    try:
        started = time.monotonic()
        answers = [nodes.ask(origin, query)[0] for origin in range(parts)]
        print('%d nodes: %s answers in %.1f s; one store: %d' % (parts, answers, time.monotonic() - started, expected))
    finally:
        nodes.close()
    if expected != count or answers != [expected] * parts:
        print('FAILED: expected %d answers everywhere' % count)
        return 1
    return 0


def run_frozen_peer(work, peer_timeout=3000):
    """A node stopped with SIGSTOP during a query: the origin's query ends
    within the peer timeout with "Query interrupted." and a message naming
    the frozen node; once resumed, every process ends."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'typed.nt')
    write_typed_data(data, 3000)
    cluster.partition(BINARY, work, data, 3)
    cross = write_query(os.path.join(work, 'cross.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sC> . ?y a <%sC> }\n' % (EX, EX))
    answers = start_answers_file(work)
    nodes = cluster.Cluster(BINARY, work, data, 3, threads=2, peer_timeout=peer_timeout)
    frozen = nodes.nodes[2]
    try:
        origin = nodes.nodes[0]
        before = origin.mark()
        origin.send('set output %s' % cluster.quote(answers), 'server 0 run %s' % cluster.quote(cross))
        # Answers flow once every node has the plan: the query is under way.
        wait_for_answers_in_transit(answers, EARLIER_ANSWERS, size=10000)
        stopped = time.monotonic()
        os.kill(frozen.process.pid, signal.SIGSTOP)
        # The query ends, naming the frozen node. The silence counts from
        # the last byte that came before the freeze, and the stop then ends
        # a frame begun and a heartbeat within 2.5 s; the bound of the wait
        # only leaves room for a busy machine, and the time is printed.
        origin.wait_for(r'Query interrupted\.', before, limit=peer_timeout / 1000.0 + cluster.WAIT_LIMIT)
        seconds = time.monotonic() - stopped
        origin.wait_for(r"Node server '2' has stopped answering", before)
        if re.search(r'Query evaluation took', origin.text[before:]):
            print('FAILED: the query was reported complete')
            return 1
        print('the query ended %.1f s after node 2 froze (peer timeout %d ms)' % (seconds, peer_timeout))
        # Once resumed, the frozen node hears why its peers stopped; its own
        # absence is not their silence, so it names neither of them.
        frozen_before = frozen.mark()
        os.kill(frozen.process.pid, signal.SIGCONT)
        frozen.wait_for(r"Node server '2' (has been terminated|encountered an error)\.", frozen_before)
        blamed = re.search(r"Node server '[01]' has stopped answering", frozen.text[frozen_before:])
        if blamed is not None:
            print('FAILED: the resumed node named a peer that had not stopped answering:\n%s' % frozen.text[frozen_before:][-2000:])
            return 1
        print('the resumed node named no peer as stopped')
    finally:
        try:
            os.kill(frozen.process.pid, signal.SIGCONT)
        except OSError:
            pass
        nodes.close()
    return 0


def run_interrupted_query(work):
    """Ctrl-C (SIGINT) at the origin of a query that waits for a frozen
    peer, with no peer timeout: the origin stops its node server, which
    ends the query with "Query interrupted.", and its shell, whose input is
    not a terminal, ends with status 130."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'typed.nt')
    write_typed_data(data, 300)
    cluster.partition(BINARY, work, data, 3)
    cross = write_query(os.path.join(work, 'cross.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sC> . ?y a <%sC> }\n' % (EX, EX))
    nodes = cluster.Cluster(BINARY, work, data, 3, threads=2, peer_timeout=0)
    frozen = nodes.nodes[2]
    try:
        # Frozen first, so that the query cannot end before the signal.
        os.kill(frozen.process.pid, signal.SIGSTOP)
        origin = nodes.nodes[0]
        before = origin.mark()
        origin.send('server 0 run %s' % cluster.quote(cross))
        origin.wait_for(r'Output will not be printed\.', before)
        origin.process.send_signal(signal.SIGINT)
        origin.wait_for(r"Ctrl-C stops node server '0', since a query of the node servers ends early in no other way", before)
        origin.wait_for(r'Query interrupted\.', before)
        origin.wait_for(r'The shell ends, since Ctrl-C stopped it', before)
        status = origin.process.wait(timeout=cluster.WAIT_LIMIT)
        if status != 130:
            print('FAILED: the origin ended with status %s, not 130' % status)
            return 1
        if re.search(r'Query evaluation took', origin.text[before:]):
            print('FAILED: the query was reported complete')
            return 1
        print('Ctrl-C ended the query and the origin')
    finally:
        try:
            os.kill(frozen.process.pid, signal.SIGCONT)
        except OSError:
            pass
        nodes.close()
    return 0


def answer_lines(text):
    """The answers among the lines of a shell's output: full IRIs, the
    shell's prompts before them taken off."""
    answers = []
    for line in text.split('\n'):
        while line.startswith('> '):
            line = line[2:]
        if re.match(r'^<[^>]*> <[^>]*> \.$', line):
            answers.append(line)
    return answers


def run_paused_output(work, count=6000, peer_timeout=1000, pause=4.0):
    """The origin's output takes nothing for four peer timeouts, while the
    answers of both nodes come: a FIFO whose reader pauses after 64 KB, and
    the shell's own standard output left unread, as a pager or a terminal
    held with Ctrl-S leaves it. The set-up goes on, no node names another
    as stopped, and the reader gets every answer once."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(work, 'typed.nt')
    write_typed_data(data, count)
    cluster.partition(BINARY, work, data, 2)
    join = write_query(os.path.join(work, 'join.sparql'), 'SELECT ?x ?y WHERE { ?x a <%sC> . ?x <%sr> ?y . ?y a <%sC> }\n' % (EX, EX, EX))
    fifo = os.path.join(work, 'answers.fifo')
    os.mkfifo(fifo)
    failed = False
    nodes = cluster.Cluster(BINARY, work, data, 2, threads=2, peer_timeout=peer_timeout)
    try:
        origin = nodes.nodes[0]
        # The FIFO: opened for reading first, since the shell refuses a FIFO
        # without a reader.
        descriptor = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(descriptor, True)
        before = [node.mark() for node in nodes.nodes]
        origin.send('set output %s' % cluster.quote(fifo), 'server 0 run %s' % cluster.quote(join))
        taken = b''
        while len(taken) < 65536:
            chunk = os.read(descriptor, 65536 - len(taken))
            if not chunk:
                break
            taken += chunk
        time.sleep(pause)
        while True:
            chunk = os.read(descriptor, 65536)
            if not chunk:
                break
            taken += chunk
        os.close(descriptor)
        match = origin.wait_for(cluster.RESULT.pattern, before[0])
        rows = answer_lines(taken.decode('utf-8'))
        print('FIFO paused %.0f s after %d bytes: %s; the reader got %d answers, %d distinct' % (pause, 65536, match.group(0), len(rows), len(set(rows))))
        if match.group(2) is None or int(match.group(2)) != count or len(rows) != count or len(set(rows)) != count:
            failed = True
            print('FAILED: expected %d answers' % count)
        # The shell's standard output: left unread while the query runs.
        before = [node.mark() for node in nodes.nodes]
        origin.send('set output out')
        origin.wait_for(r'output = "out"', before[0])
        origin.reading.clear()
        origin.send('server 0 run %s' % cluster.quote(join))
        time.sleep(pause)
        origin.reading.set()
        match = origin.wait_for(cluster.RESULT.pattern, before[0])
        rows = answer_lines(origin.text[before[0]:match.start()])
        print('standard output unread for %.0f s: %s; it printed %d answers, %d distinct' % (pause, match.group(0), len(rows), len(set(rows))))
        if match.group(2) is None or int(match.group(2)) != count or len(rows) != count or len(set(rows)) != count:
            failed = True
            print('FAILED: expected %d answers' % count)
        for k, node in enumerate(nodes.nodes):
            if re.search(r'has stopped answering|encountered an error|Query interrupted', node.text):
                failed = True
                print('FAILED: node %d printed:\n%s' % (k, node.text[-3000:]))
    finally:
        nodes.close()
    return 1 if failed else 0


# Each set-up: the number of parts, the worker threads of each node, and the
# benchmark query that each origin starts.
CONCURRENT_SETUPS = ((2, 1, (8, 8)), (3, 2, (8, 7, 14)), (4, 2, (7, 8, 14, 6)))


def run_concurrent(benchmark, work, rounds=3):
    """Every node starts a query at the same moment, so that every node
    sends and receives partial bindings of several queries at once: each
    query completes with one store's answer count within the wait limit,
    round after round, and every process ends. Prints each round's time
    beside the time of the same queries run one after another."""
    data = os.path.join(benchmark, 'lubm1-materialised.nt.gz')
    numbers = sorted({number for _, _, origins in CONCURRENT_SETUPS for number in origins})
    counts = cluster.single_store_counts(BINARY, work, data, [os.path.join(benchmark, 'lubm-q%02d.sparql' % number) for number in numbers])
    expected = {number: count for number, (count, _) in zip(numbers, counts)}
    copies = prepare(os.path.join(work, 'concurrent'), data, [parts for parts, _, _ in CONCURRENT_SETUPS])
    failed = False
    for parts, threads, origins in CONCURRENT_SETUPS:
        # The written order: the early conjuncts of queries 7 and 8 form
        # cross products, many credit windows of partial bindings.
        queries = [os.path.join(benchmark, 'lubm-q%02d.sparql' % number) for number in origins]
        wanted = [expected[number] for number in origins]
        nodes = cluster.Cluster(BINARY, work, copies[parts], parts, threads=threads)
        try:
            started = time.monotonic()
            answers = [nodes.ask(origin, query)[0] for origin, query in enumerate(queries)]
            one_after_another = time.monotonic() - started
            print('%d nodes, %d worker thread(s), queries %s one after another: %s answers in %.2f s' % (parts, threads, list(origins), answers, one_after_another))
            if answers != wanted:
                failed = True
                print('FAILED: one store gives %s' % wanted)
            for round_number in range(1, rounds + 1):
                started = time.monotonic()
                marks = [nodes.start(origin, query) for origin, query in enumerate(queries)]
                answers = [nodes.result(origin, mark)[0] for origin, mark in enumerate(marks)]
                at_once = time.monotonic() - started
                print('%d nodes, %d worker thread(s), queries %s at once, round %d: %s answers in %.2f s' % (parts, threads, list(origins), round_number, answers, at_once))
                if answers != wanted:
                    failed = True
                    print('FAILED: one store gives %s' % wanted)
        finally:
            nodes.close()
    return 1 if failed else 0


def main(arguments):
    global BINARY
    # Each line as it is printed, also into a pipe or a log.
    sys.stdout.reconfigure(line_buffering=True)
    mode = arguments[0]
    if mode == 'written-order':
        return written_order(arguments[1:])
    BINARY = os.path.abspath(arguments[1])
    try:
        if mode == 'refusal':
            return run_refusal(arguments[2])
        if mode == 'blank-nodes':
            return run_blank_nodes(arguments[2])
        if mode == 'silent-connections':
            return run_silent_connections(arguments[2])
        if mode == 'flood':
            return run_flood(arguments[2])
        if mode == 'frozen-peer':
            return run_frozen_peer(arguments[2])
        if mode == 'interrupted-query':
            return run_interrupted_query(arguments[2])
        if mode == 'output-file':
            return run_output_file(arguments[2])
        if mode == 'killed-origin':
            return run_killed_origin(arguments[2])
        if mode == 'paused-output':
            return run_paused_output(arguments[2])
        # The nodes run in the work folder, so a relative name would be
        # looked for there.
        benchmark, work = [os.path.abspath(argument) for argument in arguments[2:4]]
        if not os.path.exists(os.path.join(benchmark, 'lubm1.nt.gz')):
            print('SKIP: the benchmark data is not in %s.' % benchmark)
            return SKIP
        if mode == 'lubm':
            return run_lubm(benchmark, work, '--namespaces' in arguments)
        if mode == 'fault':
            return run_fault(benchmark, work)
        if mode == 'concurrent':
            return run_concurrent(benchmark, work, int(arguments[4]) if len(arguments) > 4 else 3)
    except cluster.NodeError as error:
        print('FAILED:', error)
        return 1
    print('unknown mode', mode)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
