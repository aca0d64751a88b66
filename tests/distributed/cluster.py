"""Real CppZarvo processes as the nodes of a distributed set-up.

A Node is one CppZarvo shell driven through its standard input; what it
prints is collected by a reader thread and searched with regular
expressions. A Cluster partitions a data file with the `partition` command,
starts one node per part (optionally each in a network namespace of its
own, joined by a bridge in a further namespace), connects them and runs
queries. Every wait is bounded; a node that does not answer in time fails
the run, and every process and namespace is removed at the end.
"""

import os
import random
import re
import socket
import subprocess
import threading
import time

WAIT_LIMIT = 120.0
# What a node server prints when a query that it started has ended.
RESULT = re.compile(r'Query evaluation took (\d+) ms and it returned (\d+) answers\.|Query interrupted\.|There was an error evaluating the query\.')


class NodeError(Exception):
    pass


class Node:
    """One CppZarvo shell process."""

    def __init__(self, binary, root, name, netns=None):
        command = [binary, '-shell', root.rstrip('/') + '/']
        if netns is not None:
            command = ['ip', 'netns', 'exec', netns] + command
        self.name = name
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.text = ''
        self.condition = threading.Condition()
        # Cleared while the test leaves the shell's output unread, as a
        # pager or a terminal held with Ctrl-S does.
        self.reading = threading.Event()
        self.reading.set()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.condition:
                self.text += line
                self.condition.notify_all()
            self.reading.wait()
        with self.condition:
            self.condition.notify_all()

    def send(self, *commands):
        for command in commands:
            self.process.stdin.write(command + '\n')
        self.process.stdin.flush()

    def mark(self):
        """The position after what has been printed so far."""
        with self.condition:
            return len(self.text)

    def wait_for(self, pattern, start=0, limit=WAIT_LIMIT):
        """The first match of the pattern printed at or after start."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self.condition:
            while True:
                match = expression.search(self.text, start)
                if match is not None:
                    return match
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    raise NodeError('%s: no output matching %r within %.0f s; it printed:\n%s' % (self.name, pattern, limit, self.text[start:][-3000:]))
                self.condition.wait(min(left, 0.5))

    def finish(self, limit=60.0):
        """Ends the shell and waits for it; kills it when it does not end."""
        if self.process.poll() is None:
            try:
                self.send('quit')
                self.process.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                self.process.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise NodeError('%s did not end within %.0f s' % (self.name, limit))
        self.reader.join(timeout=10)
        return self.process.returncode

    def kill(self):
        self.process.kill()
        self.process.wait()


def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def free_ports(count):
    """Ports nothing listens on, below the range of source ports that the
    system hands out, so that no connecting socket can take them."""
    ports = []
    candidate = random.randrange(20000, 32000)
    while len(ports) < count:
        candidate = 20000 + (candidate + 1 - 20000) % 12000
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind(('127.0.0.1', candidate))
            ports.append(candidate)
        except OSError:
            pass
        finally:
            probe.close()
    return ports


def is_root():
    return os.geteuid() == 0


class Namespaces:
    """One network namespace per node, each with a veth whose other end is
    on a bridge in a namespace of its own; nothing touches the host's own
    namespace. Node k has the address 10.213.<net>.<k + 1>."""

    def __init__(self, count):
        self.prefix = 'zarvo%d' % os.getpid()
        self.bridge = self.prefix + 'br'
        self.net = os.getpid() % 250
        self.names = []
        self.addresses = []
        try:
            self._run('ip', 'netns', 'add', self.bridge)
            self._run('ip', '-n', self.bridge, 'link', 'add', 'br0', 'type', 'bridge')
            self._run('ip', '-n', self.bridge, 'link', 'set', 'br0', 'up')
            for k in range(count):
                name = '%sn%d' % (self.prefix, k)
                address = '10.213.%d.%d' % (self.net, k + 1)
                self._run('ip', 'netns', 'add', name)
                self.names.append(name)
                self._run('ip', '-n', name, 'link', 'set', 'lo', 'up')
                self._run('ip', '-n', name, 'link', 'add', 'v%d' % k, 'type', 'veth', 'peer', 'name', 'b%d' % k, 'netns', self.bridge)
                self._run('ip', '-n', name, 'addr', 'add', address + '/24', 'dev', 'v%d' % k)
                self._run('ip', '-n', name, 'link', 'set', 'v%d' % k, 'up')
                self._run('ip', '-n', self.bridge, 'link', 'set', 'b%d' % k, 'master', 'br0')
                self._run('ip', '-n', self.bridge, 'link', 'set', 'b%d' % k, 'up')
                self.addresses.append(address)
        except Exception:
            self.remove()
            raise

    @staticmethod
    def _run(*command):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)

    def remove(self):
        for name in self.names + [self.bridge]:
            subprocess.run(['ip', 'netns', 'del', name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.names = []


def partition(binary, root, data_file, parts):
    """Runs `partition`; returns the seconds it took."""
    node = Node(binary, root, 'partition')
    try:
        start = time.monotonic()
        before = node.mark()
        node.send('partition %d %s' % (parts, quote(data_file)))
        node.wait_for(r'Writing occurrence file\.\n', before, limit=3600)
        node.send('echo partitioned')
        node.wait_for(r'partitioned\n', before, limit=3600)
        seconds = time.monotonic() - start
    finally:
        node.finish()
    return seconds


class Cluster:
    """One node per part of a partitioned data file."""

    def __init__(self, binary, root, data_file, parts, threads=2, store_type='seq', namespaces=None, peer_timeout=None):
        self.parts = parts
        self.nodes = []
        self.namespaces = namespaces
        if namespaces is not None:
            hosts = namespaces.addresses
            ports = [13000 + k for k in range(parts)]
        else:
            hosts = ['127.0.0.1'] * parts
            ports = free_ports(parts)
        try:
            for k in range(parts):
                node = Node(binary, root, 'node %d' % k, None if namespaces is None else namespaces.names[k])
                self.nodes.append(node)
                if peer_timeout is not None:
                    node.send('set node-server-peer-timeout %d' % peer_timeout)
                node.send('init %s noeq' % store_type,
                          'import %s' % quote('%s.p%d' % (data_file, k)),
                          'mat',
                          'set output null',
                          'server %d init %d %d' % (k, threads, parts))
                for j in range(parts):
                    node.send('server %d set %d %s %d' % (k, j, quote(hosts[j]), ports[j]))
                node.send('server %d occurrences %s' % (k, quote(data_file + '.ocr')),
                          'server %d start' % k)
            for k, node in enumerate(self.nodes):
                node.wait_for(r"Node server '%d' is ready to answer queries\." % k)
        except Exception:
            self.close()
            raise

    def ask(self, origin, query_file, limit=WAIT_LIMIT):
        """(answer count, milliseconds) of the query started at the origin."""
        return self.result(origin, self.start(origin, query_file), limit)

    def start(self, origin, query_file):
        """Starts the query at the origin; returns the mark to pass to result."""
        node = self.nodes[origin]
        before = node.mark()
        node.send('server %d run %s' % (origin, quote(query_file)))
        return before

    def result(self, origin, before, limit=WAIT_LIMIT):
        """(answer count, milliseconds) of the query that start began."""
        node = self.nodes[origin]
        match = node.wait_for(RESULT.pattern, before, limit)
        if match.group(1) is None:
            raise NodeError('node %d: %s\n%s' % (origin, match.group(0), node.text[before:]))
        return int(match.group(2)), int(match.group(1))

    def close(self):
        failures = []
        for k, node in enumerate(self.nodes):
            if node.process.poll() is None:
                try:
                    node.send('server %d stop' % k)
                except (BrokenPipeError, OSError):
                    pass
        for node in self.nodes:
            try:
                node.finish()
            except NodeError as error:
                failures.append(str(error))
        self.nodes = []
        if failures:
            raise NodeError('\n'.join(failures))


def single_store_counts(binary, root, data_file, query_files, store_type='seq'):
    """[(answer count, evaluation seconds)] of every query on one store
    holding all the data, counting every match once, as the nodes do."""
    node = Node(binary, root, 'single store')
    results = []
    try:
        node.send('init %s noeq' % store_type, 'import %s' % quote(data_file), 'mat', 'set output null', 'set distinct false')
        for query_file in query_files:
            before = node.mark()
            node.send('run %s' % quote(query_file))
            answers = node.wait_for(r'Total number of answers: *(\d+)', before, limit=3600)
            seconds = node.wait_for(r'Query evaluation time: *([0-9.eE+-]+) s', before, limit=3600)
            results.append((int(answers.group(1)), float(seconds.group(1))))
    finally:
        node.finish()
    return results
