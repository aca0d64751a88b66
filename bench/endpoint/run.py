#!/usr/bin/env python3
"""Slow clients and the cost of a small request at the SPARQL endpoint.

    bench/endpoint/run.py slow [--binary B] [--vlimit KB] [--kinds K,...]
    bench/endpoint/run.py heads [--binary B] [--clients N] [--mib M] [--empty]
    bench/endpoint/run.py cost --binary A --binary B [--pairs N] [--batch M]

Every run drives real CppZarvo shells on 127.0.0.1 (ports 21600-21799 by
default, --port-base to move them), each in a folder of its own under
/tmp, and stops them at its end.

slow: a shell with LUBM(1) (data/lubm/lubm1.nt.gz, in a "seq" store; --empty
for none) starts its endpoint, under `ulimit -v KB` when --vlimit is given
(700000 leaves a pool of 4 threads). For each kind of slow client, a fresh
shell meets:
  - big-heads: 32 clients that each send 16,400 bytes of a head at once and
    then a byte a second;
  - short-heads: 400 clients that send a short head a byte a second until
    their 30 s receive timeouts fall due together;
  - slow-bodies: 32 clients whose heads are whole and whose bodies come a
    byte a second.
Meanwhile other clients send `SELECT ?x WHERE { BIND(1 AS ?x) }` by GET,
one every second for 40 s, each with its own connection; the run prints
their statuses and latencies (the worst, the median) per kind.

heads: N clients (100 by default) each send a head of M MiB of field lines
(16 by default) as fast as they can, never ending it, and read the start
of what they are answered; the run prints the statuses, and the shell's
resident memory before, at its most (VmHWM) and two seconds after the
clients have gone. Run it in a memory cgroup to see the budget of requests
that the cgroup's limit gives (a quarter of it).

cost: shells of each binary on an empty store, side by side; one client
sends the small request to them in turns, in interleaved pairs of batches
(the order of the pair alternates), and the run prints each binary's median
latency and its shell's CPU time a request (the sum of its threads' CPU
times, from /proc/PID/task/*/schedstat, over each batch), and the ratios of
the later binaries to the first. The numbers are reported, never checked.
"""

import argparse
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(BENCH))
LUBM1 = os.path.join(ROOT, "data", "lubm", "lubm1.nt.gz")
LUBM_RULES = os.path.join(ROOT, "data", "lubm", "lubm.dlog")
READER_QUERY = "SELECT ?s ?p ?o WHERE { ?s ?p ?o }"
SMALL_QUERY = "SELECT ?x WHERE { BIND(1 AS ?x) }"


def small_request():
    return ("GET /sparql?" + urllib.parse.urlencode({"query": SMALL_QUERY, "output": "csv"}) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()


class Shell:
    """A CppZarvo shell that serves its endpoint until stop()."""

    def __init__(self, binary, port, vlimit_kb=None, lubm=False, store="seq", rules=False, nofile=None):
        self.folder = tempfile.mkdtemp(prefix="http-bench-")
        for sub in ("stores", "dlog", "facts", "output", "queries"):
            os.mkdir(os.path.join(self.folder, sub))
        lines = ["init " + store]
        if lubm:
            lines.append('import "%s"' % LUBM1)
        if rules:
            lines.append('import "%s"' % LUBM_RULES)
            lines.append("mat")
        lines.append("endpoint start %d" % port)
        script = os.path.join(self.folder, "start")
        with open(script, "w") as out:
            out.write("\n".join(lines) + "\n")

        def limit():
            if vlimit_kb is not None:
                resource.setrlimit(resource.RLIMIT_AS, (vlimit_kb * 1024, vlimit_kb * 1024))
            if nofile is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

        self.log = open(os.path.join(self.folder, "log"), "w+")
        self.process = subprocess.Popen([binary, "-shelld", script], stdin=subprocess.PIPE, stdout=self.log,
                                        stderr=subprocess.STDOUT, preexec_fn=limit)
        self.port = port
        deadline = time.time() + 300
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the shell ended: " + self.output())
            if "successfully started" in self.output():
                return
            time.sleep(0.05)
        raise RuntimeError("the endpoint did not start: " + self.output())

    def output(self):
        self.log.flush()
        with open(self.log.name) as text:
            return text.read()

    def cpu_ns(self):
        total = 0
        task_folder = "/proc/%d/task" % self.process.pid
        for task in os.listdir(task_folder):
            try:
                with open(os.path.join(task_folder, task, "schedstat")) as stat:
                    total += int(stat.read().split()[0])
            except OSError:
                pass
        return total

    def stop(self):
        try:
            self.process.stdin.write(b"endpoint stop\nquit\n")
            self.process.stdin.close()
            self.process.wait(60)
        except Exception:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def exchange(port, request, timeout=120):
    """Sends the request on a new connection; returns (status, seconds, first line of the body)."""
    start = time.perf_counter()
    connection = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        connection.sendall(request)
        received = bytearray()
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
    except OSError as error:
        return (None, time.perf_counter() - start, str(error))
    finally:
        connection.close()
    seconds = time.perf_counter() - start
    text = bytes(received).decode("utf-8", "replace")
    status = int(text.split(" ", 2)[1]) if text.startswith("HTTP/") else None
    body = text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""
    return (status, seconds, body.strip().splitlines()[0][:120] if body.strip() else "")


# ---- Slow clients

def open_slow_clients(port, count, first_bytes):
    clients = []
    for _ in range(count):
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        client.setblocking(False)
        try:
            client.send(first_bytes)
        except OSError:
            pass
        clients.append(client)
    return clients


def drip(clients, byte, stop_event):
    """A byte a second to each client, until the stop event or the server closes them all."""
    while not stop_event.wait(1.0):
        alive = 0
        for client in clients:
            if client.fileno() < 0:
                continue
            try:
                client.send(byte)
                alive += 1
            except BlockingIOError:
                alive += 1
            except OSError:
                client.close()
        if alive == 0:
            return


SLOW_KINDS = {
    "big-heads": (32, lambda: b"GET /sparql?query=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"a" * 16400, b"a"),
    "short-heads": (400, lambda: b"GET /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", b"a"),
    "slow-bodies": (32, lambda: b"POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n", b"q"),
}


def open_reader(port):
    """A client that asks for every triple and reads nothing (a receive buffer of 4 KiB)."""
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.settimeout(5)
    client.connect(("127.0.0.1", port))
    client.sendall(("GET /sparql?" + urllib.parse.urlencode({"query": READER_QUERY}) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode())
    return client


def spawn_readers(port, clients, every, stop_event, most=None):
    """A new reader every so many seconds (0: at once), until the stop event or the most."""
    while not stop_event.wait(every) and (most is None or len(clients) < most):
        try:
            clients.append(open_reader(port))
        except OSError:
            pass


def run_slow_kind(binary, port, kind, vlimit_kb, lubm, probes, period, store="seq", rules=False, nofile=None):
    shell = Shell(binary, port, vlimit_kb, lubm, store, rules, nofile)
    try:
        status, seconds, _ = exchange(port, small_request())
        stop_event = threading.Event()
        if kind == "readers-burst":
            clients = [open_reader(port) for _ in range(16)]
            dripper = threading.Thread(target=lambda: None)
        elif kind == "readers":
            clients = []
            dripper = threading.Thread(target=spawn_readers, args=(port, clients, 0.5, stop_event))
        elif kind == "readers-flood":
            clients = []
            dripper = threading.Thread(target=spawn_readers, args=(port, clients, 0, stop_event, 5000))
        else:
            count, first, byte = SLOW_KINDS[kind]
            clients = open_slow_clients(port, count, first())
            dripper = threading.Thread(target=drip, args=(clients, byte, stop_event))
        dripper.start()
        results = [None] * probes
        threads = []

        def probe(index):
            results[index] = exchange(port, small_request())

        start = time.perf_counter()
        for index in range(probes):
            time.sleep(max(0.0, start + period * (index + 0.5) - time.perf_counter()))
            thread = threading.Thread(target=probe, args=(index,))
            thread.start()
            threads.append(thread)
        for thread in threads:
            thread.join()
        stop_event.set()
        dripper.join()
        for client in clients:
            client.close()
    finally:
        shell.stop()
    statuses = {}
    for result in results:
        statuses[result[0]] = statuses.get(result[0], 0) + 1
    latencies = [result[1] for result in results]
    worst = max(results, key=lambda result: result[1])
    return {
        "kind": kind,
        "statuses": statuses,
        "median": statistics.median(latencies),
        "max": worst[1],
        "worst": worst,
        "over_1s": sum(1 for latency in latencies if latency > 1.0),
    }


def command_slow(arguments):
    binary = arguments.binary[0] if arguments.binary else os.path.join(ROOT, "build", "CppZarvo")
    kinds = arguments.kinds.split(",")
    print("binary %s, %s, %s in %s%s" % (binary, "ulimit -v %d" % arguments.vlimit if arguments.vlimit else "no address-space limit",
                                       "empty store" if arguments.empty else "LUBM(1)", arguments.store, ", materialised" if arguments.rules else ""))
    for offset, kind in enumerate(kinds):
        result = run_slow_kind(binary, arguments.port_base + offset, kind, arguments.vlimit, not arguments.empty,
                               arguments.probes, arguments.period, arguments.store, arguments.rules, arguments.nofile)
        statuses = ", ".join("%s: %d" % (status, number) for status, number in sorted(result["statuses"].items(), key=str))
        print("%-12s %d probes (%s); latency median %.3f s, max %.3f s (%s %s), %d over 1 s" % (
            kind, arguments.probes, statuses, result["median"], result["max"], result["worst"][0], result["worst"][2][:80],
            result["over_1s"]))
        sys.stdout.flush()


# ---- Requests still arriving at the stop

def command_stop(arguments):
    binary = arguments.binary[0] if arguments.binary else os.path.join(ROOT, "build", "CppZarvo")
    shell = Shell(binary, arguments.port_base, arguments.vlimit, not arguments.empty, arguments.store, arguments.rules)
    try:
        clients = open_slow_clients(arguments.port_base, arguments.clients, b"GET /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        stop_event = threading.Event()
        dripper = threading.Thread(target=drip, args=(clients, b"a", stop_event))
        dripper.start()
        time.sleep(arguments.after)
        stop_event.set()
        dripper.join()
        answers = [b""] * len(clients)

        def read(index):
            client = clients[index]
            client.setblocking(True)
            client.settimeout(30)
            try:
                while True:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    answers[index] += chunk
            except OSError:
                pass

        readers = [threading.Thread(target=read, args=(index,)) for index in range(len(clients))]
        for reader in readers:
            reader.start()
        start = time.perf_counter()
        shell.process.stdin.write(b"endpoint stop\n")
        shell.process.stdin.flush()
        for reader in readers:
            reader.join()
        seconds = time.perf_counter() - start
        for client in clients:
            client.close()
    finally:
        shell.stop()
    told = sum(1 for answer in answers if answer.startswith(b"HTTP/1.0 503") and b"is stopping" in answer)
    print("%d clients sending a short head a byte a second, endpoint stop after %.0f s (%s): %d told 503 stopping, %d closed without a word, all within %.2f s" % (
        len(clients), arguments.after, "ulimit -v %d" % arguments.vlimit if arguments.vlimit else "no limit", told, len(clients) - told, seconds))


# ---- Long heads and the memory they leave

def resident_kb(pid):
    """The shell's resident memory and its peak, in KiB."""
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0])
    return fields.get("VmRSS", 0), fields.get("VmHWM", 0)


def command_heads(arguments):
    binary = arguments.binary[0] if arguments.binary else os.path.join(ROOT, "build", "CppZarvo")
    shell = Shell(binary, arguments.port_base, arguments.vlimit, not arguments.empty, arguments.store, arguments.rules)
    try:
        before, _ = resident_kb(shell.process.pid)
        line = b"X-F: " + b"a" * 993 + b"\r\n"
        block = line * 64
        statuses = {}
        lock = threading.Lock()

        def client():
            connection = socket.create_connection(("127.0.0.1", arguments.port_base))
            connection.settimeout(120)
            try:
                connection.sendall(b"GET /sparql?query=x HTTP/1.1\r\nHost: x\r\n")
                for _ in range(arguments.mib * 1024 * 1024 // len(block)):
                    connection.sendall(block)
            except OSError:
                pass
            try:
                answer = connection.recv(200)
                status = answer.split(b" ")[1].decode() if answer.startswith(b"HTTP/") else "none"
            except OSError:
                status = "none"
            connection.close()
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

        clients = [threading.Thread(target=client) for _ in range(arguments.clients)]
        start = time.perf_counter()
        for thread in clients:
            thread.start()
        for thread in clients:
            thread.join()
        seconds = time.perf_counter() - start
        time.sleep(2)
        after, peak = resident_kb(shell.process.pid)
    finally:
        shell.stop()
    print("%d clients sending heads of %d MiB that do not end (%s): statuses %s in %.1f s; the shell's resident memory %.0f MiB before, at most %.0f MiB, %.0f MiB after" % (
        arguments.clients, arguments.mib, "ulimit -v %d" % arguments.vlimit if arguments.vlimit else "no limit",
        ", ".join("%s: %d" % item for item in sorted(statuses.items())), seconds, before / 1024, peak / 1024, after / 1024))


# ---- The cost of a small request

def command_cost(arguments):
    binaries = arguments.binary
    if len(binaries) < 2:
        sys.exit("cost takes two binaries or more")
    shells = [Shell(binary, arguments.port_base + index) for index, binary in enumerate(binaries)]
    request = small_request()
    latencies = [[] for _ in binaries]
    cpu = [0 for _ in binaries]
    count = [0 for _ in binaries]
    try:
        for shell in shells:
            for _ in range(200):
                exchange(shell.port, request)
        for pair in range(arguments.pairs):
            order = list(range(len(binaries)))
            if pair % 2 == 1:
                order.reverse()
            for index in order:
                shell = shells[index]
                before = shell.cpu_ns()
                for _ in range(arguments.batch):
                    status, seconds, _ = exchange(shell.port, request)
                    if status != 200:
                        sys.exit("%s answered %s" % (binaries[index], status))
                    latencies[index].append(seconds)
                # The last connection's close may still be under way.
                time.sleep(0.01)
                cpu[index] += shell.cpu_ns() - before
                count[index] += arguments.batch
    finally:
        for shell in shells:
            shell.stop()
    base_latency = statistics.median(latencies[0])
    base_cpu = cpu[0] / count[0]
    for index, binary in enumerate(binaries):
        median = statistics.median(latencies[index])
        per_request = cpu[index] / count[index]
        print("%-40s median latency %.1f us (%.3fx), CPU a request %.1f us (%.3fx), %d requests" % (
            binary, median * 1e6, median / base_latency, per_request / 1e3, per_request / base_cpu, count[index]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["slow", "stop", "heads", "cost"])
    parser.add_argument("--clients", type=int, default=100, help="stop, heads: the clients whose heads arrive")
    parser.add_argument("--mib", type=int, default=16, help="heads: the mebibytes of each head")
    parser.add_argument("--after", type=float, default=10.0, help="stop: the seconds before the stop")
    parser.add_argument("--binary", action="append")
    parser.add_argument("--vlimit", type=int, help="ulimit -v of the shell, in KiB")
    parser.add_argument("--kinds", default=",".join(list(SLOW_KINDS) + ["readers-burst", "readers"]))
    parser.add_argument("--store", default="seq", help="the store type of the shell")
    parser.add_argument("--nofile", type=int, help="ulimit -n of the shell")
    parser.add_argument("--rules", action="store_true", help="import the LUBM rules and materialise")
    parser.add_argument("--empty", action="store_true", help="an empty store instead of LUBM(1)")
    parser.add_argument("--probes", type=int, default=40)
    parser.add_argument("--period", type=float, default=1.0)
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--batch", type=int, default=100)
    parser.add_argument("--port-base", type=int, default=21600)
    arguments = parser.parse_args()
    if arguments.command == "slow":
        command_slow(arguments)
    elif arguments.command == "stop":
        command_stop(arguments)
    elif arguments.command == "heads":
        command_heads(arguments)
    else:
        command_cost(arguments)


if __name__ == "__main__":
    main()
