#!/usr/bin/env python3
"""What a set-up of node servers does with a peer that sends what the
protocol does not expect, and how long it takes.

    bench/distributed/misbehaving_peer.py [--build build] [--data folder]
                                          [--work folder] [--parts 4]
                                          [--peer-timeout 3000]

LUBM(1), materialised (lubm1-materialised.nt.gz of --data, by default
data/lubm, where the repository does not carry it), is cut with `partition` into --parts
parts, one CppZarvo per part on this machine with 2 worker threads and the
peer timeout given. The last node reaches the others through a relay in
this script, which speaks the handshake, passes every frame whole, and can
hold the last node's frames back and send frames of its own in that node's
name, as a buggy build, a corrupted link or a hostile host would. Each case
sends one kind of frame and prints what the origin (node 0) and the other
nodes print and after how long; then the set-up (started again when the
case took it down) answers the written-order LUBM query 7 from every origin
but the last, and its answer counts are compared with one store's:

  1. "Query failed" to node 1, which is not the origin, for the query that
     node 0 runs, and for node 0's next query before it starts;
  2. an answer that node 0 did not expect, of 1, 2 and 7 terms;
  3. a frame of the running query, and then heartbeats, sent to node 1 one
     byte at a time (a byte every 50 ms, a heartbeat's every 250 ms);
  4. 5,000 "Conjunct finished" frames for queries that do not exist, to
     node 0, with node 0's resident size before and after.

The exit status is 1 when an answer count differs from one store's or a
case does not end with the message it should.
"""

import argparse
import gzip
import os
import re
import shutil
import socket
import struct
import sys
import threading
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'distributed'))
import cluster  # noqa: E402

QUERY_PLAN, PARTIAL_BINDINGS, CONJUNCT_FINISHED, QUERY_ANSWER, QUERY_FINISHED, CREDIT, HEARTBEAT, STOPPING, QUERY_FAILED = range(1, 10)
HEADER = struct.Struct('=QII')
CONNECTION_TAKEN = 1
IRI = 1


def frame(query_id, message_type, payload=b''):
    return HEADER.pack(query_id, message_type, len(payload)) + payload


def receive_exactly(connection, length, stopping):
    data = b''
    while len(data) < length:
        try:
            chunk = connection.recv(length - len(data))
        except socket.timeout:
            if stopping.is_set():
                return None
            continue
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def shut_down(source, target):
    """Passes the end of what the source sent on to the target."""
    for connection, how in ((target, socket.SHUT_WR), (source, socket.SHUT_RD)):
        try:
            connection.shutdown(how)
        except OSError:
            pass

class Link:
    """The last node's connection to node k, through the relay."""

    def __init__(self, relay, node_id, target_port):
        self.relay = relay
        self.node_id = node_id
        self.target_port = target_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(4)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.upstream = None
        self.held = False
        self.held_frames = []
        self.seen = set()
        self.linked = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.relay.stopping.is_set():
            try:
                accepted, _ = self.listener.accept()
            except socket.timeout:
                continue
            accepted.settimeout(0.1)
            upstream = None
            try:
                handshake = receive_exactly(accepted, 8, self.relay.stopping)
                if handshake is None:
                    continue
                upstream = socket.create_connection(('127.0.0.1', self.target_port), source_address=('127.0.0.1', 0))
                upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                upstream.settimeout(0.1)
                upstream.sendall(handshake)
                answer = receive_exactly(upstream, 1, self.relay.stopping)
                if answer is None:
                    continue
                accepted.sendall(answer)
                if answer[0] != CONNECTION_TAKEN:
                    continue
                with self.send_lock:
                    self.upstream = upstream
                self.linked.set()
                down = threading.Thread(target=self.pass_down, args=(upstream, accepted), daemon=True)
                down.start()
                self.pass_up(accepted, upstream)
                down.join()
            except OSError:
                pass
            finally:
                self.linked.clear()
                with self.send_lock:
                    self.upstream = None
                    with self.lock:
                        self.held_frames = []
                for connection in (accepted, upstream):
                    if connection is not None:
                        connection.close()

    def pass_up(self, source, target):
        while True:
            header = receive_exactly(source, HEADER.size, self.relay.stopping)
            if header is None:
                break
            query_id, _, length = HEADER.unpack(header)
            payload = receive_exactly(source, length, self.relay.stopping) if length else b''
            if payload is None:
                break
            whole = header + payload
            with self.lock:
                if query_id != 0:
                    self.seen.add(query_id)
                if self.held:
                    self.held_frames.append(whole)
                    continue
            with self.send_lock:
                with self.lock:
                    if self.held:
                        self.held_frames.append(whole)
                        continue
                try:
                    target.sendall(whole)
                except OSError:
                    break
        shut_down(source, target)

    def pass_down(self, source, target):
        while True:
            try:
                data = source.recv(65536)
            except socket.timeout:
                if self.relay.stopping.is_set():
                    break
                continue
            except OSError:
                break
            if not data:
                break
            try:
                target.sendall(data)
            except OSError:
                break
        shut_down(source, target)

    def hold(self):
        with self.lock:
            self.held = True

    def release(self):
        with self.send_lock:
            while True:
                with self.lock:
                    if not self.held_frames:
                        self.held = False
                        return
                    whole = self.held_frames.pop(0)
                if self.upstream is not None:
                    try:
                        self.upstream.sendall(whole)
                    except OSError:
                        pass

    def has_seen(self, query_id):
        with self.lock:
            return query_id in self.seen

    def send(self, data, pause=0.0, stop=None):
        """Sends the bytes as the last node, between whole frames: at once,
        or one byte every pause until stop is set. False when the link is
        down."""
        with self.send_lock:
            if self.upstream is None:
                return False
            try:
                if pause == 0:
                    self.upstream.sendall(data)
                else:
                    for index in range(len(data)):
                        if stop is not None and stop.is_set():
                            break
                        self.upstream.sendall(data[index:index + 1])
                        time.sleep(pause)
            except OSError:
                return False
        return True


class Relay:

    def __init__(self, target_ports):
        self.stopping = threading.Event()
        self.links = [Link(self, k, port) for k, port in enumerate(target_ports)]

    def wait_for_links(self, limit=cluster.WAIT_LIMIT):
        deadline = time.monotonic() + limit
        for link in self.links:
            if not link.linked.wait(max(0.0, deadline - time.monotonic())):
                raise cluster.NodeError('the relayed node did not connect to node %d' % link.node_id)

    def wait_for_query(self, node_id, query_id, limit=cluster.WAIT_LIMIT):
        deadline = time.monotonic() + limit
        while not self.links[node_id].has_seen(query_id):
            if time.monotonic() > deadline:
                raise cluster.NodeError('no frame of query %d from the relayed node to node %d' % (query_id, node_id))
            time.sleep(0.005)

    def close(self):
        self.stopping.set()
        for link in self.links:
            link.thread.join(timeout=30)
            link.listener.close()


class SetUp:
    """The nodes, the last behind the relay; node 0 counts its queries."""

    def __init__(self, binary, work, data, parts, peer_timeout):
        self.parts = parts
        self.last = parts - 1
        self.ports = cluster.free_ports(parts)
        self.nodes = []
        self.next_query = {k: 1 for k in range(parts)}
        self.relay = Relay(self.ports[:self.last])
        try:
            for k in range(parts):
                node = cluster.Node(binary, work, 'node %d' % k)
                self.nodes.append(node)
                node.send('set node-server-peer-timeout %d' % peer_timeout,
                          'init seq noeq', 'import %s' % cluster.quote('%s.p%d' % (data, k)), 'mat', 'set output null',
                          'server %d init 2 %d' % (k, parts))
                for j in range(parts):
                    port = self.relay.links[j].port if k == self.last and j < self.last else self.ports[j]
                    node.send('server %d set %d "127.0.0.1" %d' % (k, j, port))
                node.send('server %d occurrences %s' % (k, cluster.quote(data + '.ocr')))
            self.start()
        except Exception:
            self.close()
            raise

    def start(self):
        for k, node in enumerate(self.nodes):
            node.send('server %d start' % k)
        for k, node in enumerate(self.nodes):
            node.wait_for(r"Node server '%d' is ready to answer queries\." % k, self.marks[k] if hasattr(self, 'marks') else 0)
        self.relay.wait_for_links()

    def mark(self):
        self.marks = [node.mark() for node in self.nodes]
        return self.marks

    def restart(self):
        """Once every node has stopped: starts them again."""
        for k, node in enumerate(self.nodes):
            node.send('echo stopped %d' % k)
        self.mark()
        self.start()

    def run(self, origin, query_file):
        """Starts the query; returns its query ID and the origin's mark."""
        node = self.nodes[origin]
        before = node.mark()
        node.send('server %d run %s' % (origin, cluster.quote(query_file)))
        query_id = (origin << 32) | self.next_query[origin]
        self.next_query[origin] += 1
        return query_id, before

    def close(self):
        for k, node in enumerate(self.nodes):
            if node.process.poll() is None:
                try:
                    node.send('server %d stop' % k)
                except (BrokenPipeError, OSError):
                    pass
        for node in self.nodes:
            try:
                node.finish()
            except cluster.NodeError:
                pass
        self.relay.close()


# What every run prints, whatever happens.
ROUTINE = re.compile(r"Output will|stopped \d|Starting node server|Node server '\d+' (has been started|is ready to answer queries)\.")


def printed(node, start, limit=1500):
    """What the node printed since the mark, its lines of node-server events."""
    lines = []
    for line in node.text[start:].splitlines():
        # The shell's prompts come before what the node servers print.
        while line.startswith('> '):
            line = line[2:]
        if line.strip() and line.strip() != '>' and not ROUTINE.match(line):
            lines.append(line)
    text = '\n'.join('        ' + line for line in lines)
    return text[:limit] + ('\n        ...' if len(text) > limit else '')


def resident_kilobytes(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--data', default=os.path.join(ROOT, 'data', 'lubm'), help='folder of lubm1-materialised.nt.gz (default: data/lubm)')
    parser.add_argument('--work', default=None)
    parser.add_argument('--parts', type=int, default=4)
    parser.add_argument('--peer-timeout', type=int, default=3000)
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    binary = os.path.abspath(os.path.join(args.build, 'CppZarvo'))
    work = os.path.abspath(args.work or os.path.join(args.build, 'bench-misbehaving-peer'))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = os.path.join(os.path.abspath(args.data), 'lubm1-materialised.nt.gz')
    data = os.path.join(work, 'lubm1.nt')
    # partition reads a plain file.
    with gzip.open(source, 'rb') as compressed, open(data, 'wb') as plain:
        shutil.copyfileobj(compressed, plain)
    query = os.path.join(ROOT, 'tests', 'distributed', 'queries', 'lubm-q07.sparql')
    expected = cluster.single_store_counts(binary, work, data, [query])[0][0]
    cluster.partition(binary, work, data, args.parts)
    print('LUBM(1) in %d parts, node %d behind the relay, 2 worker threads, peer timeout %d ms; query 7 (written order) has %d answers on one store.'
          % (args.parts, args.parts - 1, args.peer_timeout, expected))
    setup = SetUp(binary, work, data, args.parts, args.peer_timeout)
    last = setup.last
    failed = False

    def next_queries(label):
        nonlocal failed
        counts = []
        for origin in range(last):
            _, before = setup.run(origin, query)
            match = setup.nodes[origin].wait_for(cluster.RESULT.pattern, before)
            counts.append(int(match.group(2)) if match.group(1) is not None else match.group(0))
        same = all(count == expected for count in counts)
        failed = failed or not same
        print('    next query 7 from origins %s: %s answers%s' % (list(range(last)), counts, '' if same else ' (FAILED: one store gives %d)' % expected))

    def ended(before_marks, pattern, started, origin=0):
        match = setup.nodes[origin].wait_for(pattern, before_marks[origin], limit=cluster.WAIT_LIMIT)
        return time.monotonic() - started, match

    def report(before_marks, seconds, what):
        print('    %s after %.3f s; what the nodes printed:' % (what, seconds))
        # Everything that the set-up prints about the fault has been said by
        # then, or within the stop's drain.
        time.sleep(0.5)
        for k, node in enumerate(setup.nodes):
            print('      node %d:\n%s' % (k, printed(node, before_marks[k])))

    def wait_all_idle(before_marks):
        for k, node in enumerate(setup.nodes):
            node.wait_for(r"Node server '%d' (has been terminated|encountered an error)" % k, before_marks[k])

    try:
        # 1. "Query failed" to a node that is not the origin.
        print('1a. "Query failed" to node 1 for the query that node 0 runs:')
        marks = setup.mark()
        for link in setup.relay.links:
            link.hold()
        query_id, _ = setup.run(0, query)
        setup.relay.wait_for_query(1, query_id)
        started = time.monotonic()
        setup.relay.links[1].send(frame(query_id, QUERY_FAILED, b'made up by the relay\0'))
        seconds, _ = ended(marks, r'There was an error evaluating the query\.|Query evaluation took|Query interrupted\.', started)
        for link in setup.relay.links:
            link.release()
        report(marks, seconds, 'node 0 ended the query')
        next_queries('1a')
        print('1b. "Query failed" to node 1 for the query that node 0 starts next, before it starts:')
        marks = setup.mark()
        upcoming = (0 << 32) | setup.next_query[0]
        setup.relay.links[1].send(frame(upcoming, QUERY_FAILED, b'made up by the relay for the next query\0'))
        time.sleep(0.3)
        started = time.monotonic()
        setup.run(0, query)
        seconds, _ = ended(marks, r'There was an error evaluating the query\.|Query evaluation took|Query interrupted\.', started)
        report(marks, seconds, 'node 0 ended the query')
        next_queries('1b')

        # 2. An answer that the origin did not expect.
        for terms in (1, 2, 7):
            print('2. An answer of %d term(s) to node 0 for the query it runs:' % terms)
            marks = setup.mark()
            setup.relay.links[0].hold()
            query_id, _ = setup.run(0, query)
            setup.relay.wait_for_query(0, query_id)
            answer = b''.join(bytes([IRI]) + ('http://relay/%d' % index).encode() + b'\0' for index in range(terms))
            started = time.monotonic()
            setup.relay.links[0].send(frame(query_id, QUERY_ANSWER, answer))
            setup.relay.links[0].release()
            seconds, _ = ended(marks, r'Query interrupted\.|There was an error evaluating the query\.|Query evaluation took', started)
            wait_all_idle(marks)
            report(marks, seconds, 'node 0 ended the query')
            setup.restart()
            next_queries('2')

        # 3. A frame and heartbeats a byte at a time.
        for kind in ('a frame of the running query', 'heartbeats'):
            print('3. %s, one byte at a time to node 1, node %d\'s own frames to node 1 held:' % (kind[0].upper() + kind[1:], last))
            marks = setup.mark()
            setup.relay.links[1].hold()
            query_id, _ = setup.run(0, query)
            setup.relay.wait_for_query(1, query_id)
            if kind == 'heartbeats':
                data_bytes, pause = frame(0, HEARTBEAT) * 1000, 0.25
            else:
                data_bytes, pause = frame(query_id, PARTIAL_BINDINGS, struct.pack('=I', 1) + b'\0' * 996), 0.05
            stop = threading.Event()
            started = time.monotonic()
            trickle = threading.Thread(target=setup.relay.links[1].send, args=(data_bytes, pause, stop), daemon=True)
            trickle.start()
            match = setup.nodes[1].wait_for(r"Node server '%d' has stopped answering[^\n]*" % last, marks[1])
            seconds = time.monotonic() - started
            stop.set()
            trickle.join(timeout=30)
            setup.relay.links[1].release()
            print('    node 1 said after %.3f s: %s' % (seconds, match.group(0)))
            seconds, _ = ended(marks, r'Query interrupted\.|There was an error evaluating the query\.|Query evaluation took', started)
            wait_all_idle(marks)
            report(marks, seconds, 'node 0 ended the query')
            setup.restart()
            next_queries('3')

        # 4. Frames of queries that do not exist.
        print('4. 5,000 "Conjunct finished" frames to node 0 for queries that do not exist:')
        marks = setup.mark()
        before = resident_kilobytes(setup.nodes[0].process.pid)
        payload = struct.pack('=QI', 0, 1)
        flood = b''
        for index in range(5000):
            origin = 1 + index % (last - 1) if last > 1 else 0
            # Beyond the origins' last plans, some by a little (held in small
            # records), most by far; and of the relayed node's own queries.
            counter = setup.next_query[origin] + 5 + index if index % 3 == 0 else 1000000 + index
            if index % 5 == 0:
                origin, counter = last, 1 + index
            flood += frame((origin << 32) | counter, CONJUNCT_FINISHED, payload)
        started = time.monotonic()
        setup.relay.links[0].send(flood)
        next_queries('4')
        seconds = time.monotonic() - started
        after = resident_kilobytes(setup.nodes[0].process.pid)
        print('    the frames and the next queries took %.3f s; node 0\'s resident size %d KB before, %d KB after' % (seconds, before, after))
        report(marks, seconds, 'the set-up went on')
    except cluster.NodeError as error:
        print('FAILED:', error)
        failed = True
    finally:
        setup.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
