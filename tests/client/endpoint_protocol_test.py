#!/usr/bin/env python3
"""The CppZarvo SPARQL endpoint as HTTP/1.0 and HTTP/1.1 clients meet it,
over real sockets to the shell's binary: 2,000 idle connections do not keep
new clients out; a request without a query is told so (400); a body of
another type is refused with 415; a HEAD response has no body; a body sent
in chunks, as http.client sends an iterable, is read; Accept:
application/json and format=json get JSON results; an answer cut by the
answer limit never looks complete (an HTTP/1.0 client is told why, an
HTTP/1.1 client's read fails, and the shell names the request and the
limit).

Usage: endpoint_protocol_test.py <CppZarvo binary>

Only Python's standard library is used. It exits with 77 (a skipped test
for CTest) when this process may not open the 2,000 descriptors, with 1
when a check fails, and with 0 otherwise.
"""

import http.client
import json
import os
import re
import resource
import select
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from zarvo_shell import Shell, check, exit_status

SKIPPED = 77
# Every wait on the shell or the endpoint gives up after this long: far
# longer than a correct answer takes on a busy machine, so it measures no
# speed; it only keeps a server that never answers from hanging the test.
TIMEOUT_SECONDS = 300
NUMBER_OF_IDLE_CONNECTIONS = 2000
# The connections the endpoint holds, and the idle timeout after which it
# closes one that sent nothing: a connection it closed sooner was closed to
# make room.
MAXIMUM_CONNECTIONS = 1000
IDLE_TIMEOUT_SECONDS = 10
ANSWER_LIMIT = 1000
PROTOCOLS = ("HTTP/1.0", "HTTP/1.1")
QUERY = "SELECT ?s ?o WHERE { ?s <http://ex.org/p> ?o }"
CROSS_PRODUCT = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }"
NO_QUERY = ("The request holds no query: a query is sent as the parameter 'query' of a GET or of a POST "
            "of type application/x-www-form-urlencoded, or as the body of a POST of type application/sparql-query.")

def exchange(port, request):
    """Everything the server sends until it closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_SECONDS) as connection:
        connection.sendall(request.encode("utf-8"))
        received = b""
        while True:
            data = connection.recv(65536)
            if not data:
                return received
            received += data


def parse(raw):
    """The status code, the headers (lower-case names), the body with any
    chunked coding removed, and whether the body arrived complete."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("iso-8859-1").split("\r\n")
    status = int(lines[0].split(" ")[1]) if len(lines[0].split(" ")) > 1 else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("transfer-encoding") == "chunked":
        decoded = b""
        while True:
            size_line, separator, rest = body.partition(b"\r\n")
            if not separator:
                return status, headers, decoded, False
            size = int(size_line, 16)
            if size == 0:
                return status, headers, decoded, True
            if len(rest) < size + 2:
                return status, headers, decoded + rest[:size], False
            decoded += rest[:size]
            body = rest[size + 2:]
    if "content-length" in headers:
        return status, headers, body, len(body) == int(headers["content-length"])
    return status, headers, body, True


def get(protocol, query_text, method="GET"):
    return (method + " /sparql?output=xml&query=" + urllib.parse.quote(query_text, safe="") + " " + protocol +
            "\r\nHost: 127.0.0.1\r\n\r\n")


def post(protocol, content_type, body):
    return ("POST /sparql " + protocol + "\r\nHost: 127.0.0.1\r\n" +
            ("Content-Type: " + content_type + "\r\n" if content_type else "") +
            "Content-Length: " + str(len(body.encode("utf-8"))) + "\r\n\r\n" + body)


def check_idle_connections(port):
    idle = []
    # For each idle connection that the server closed, how long after it
    # was opened that was seen, by a watcher that runs all along.
    closed_after = {}
    stop = threading.Event()

    def watch(connections):
        poller = select.poll()
        opened = {}
        for connection, opened_at in connections:
            poller.register(connection, select.POLLIN | select.POLLHUP | select.POLLERR)
            opened[connection.fileno()] = (connection, opened_at)
        while not stop.is_set() and len(closed_after) < len(connections):
            for descriptor, _ in poller.poll(100):
                connection, opened_at = opened[descriptor]
                try:
                    data = connection.recv(1)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    closed_after[descriptor] = time.monotonic() - opened_at
                    poller.unregister(descriptor)

    watcher = None
    try:
        for _ in range(NUMBER_OF_IDLE_CONNECTIONS):
            connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            connection.setblocking(False)
            connection.connect_ex(("127.0.0.1", port))
            idle.append((connection, time.monotonic()))
        watcher = threading.Thread(target=watch, args=(idle,), daemon=True)
        watcher.start()
        for protocol in PROTOCOLS:
            status, _, body, complete = parse(exchange(port, get(protocol, QUERY)))
            check(status == 200 and complete and b"<result>" in body,
                  protocol + " with idle connections: status " + str(status))
        # The server held at most its maximum: it closed the others, each
        # soon after it was opened, not only once it had been idle for the
        # idle timeout.
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while len(closed_after) < NUMBER_OF_IDLE_CONNECTIONS - MAXIMUM_CONNECTIONS and time.monotonic() < deadline:
            time.sleep(0.05)
        check(len(closed_after) >= NUMBER_OF_IDLE_CONNECTIONS - MAXIMUM_CONNECTIONS,
              "%d of %d idle connections were closed" % (len(closed_after), NUMBER_OF_IDLE_CONNECTIONS))
        made_room = sum(1 for seconds in closed_after.values() if seconds < IDLE_TIMEOUT_SECONDS)
        check(made_room > 0, "no idle connection was closed to make room; the first closed %.1f s after it was opened"
              % min(closed_after.values(), default=0))
    finally:
        stop.set()
        if watcher is not None:
            watcher.join()
        for connection, _ in idle:
            connection.close()


def check_formats_and_chunks(port):
    # JSON for application/json and for format=json, as other SPARQL
    # services give it.
    for headers, parameters in (({"Accept": "application/json"}, ""), ({}, "&format=json")):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT_SECONDS)
        try:
            connection.request("GET", "/sparql?query=" + urllib.parse.quote(QUERY, safe="") + parameters, headers=headers)
            response = connection.getresponse()
            document = json.loads(response.read().decode("utf-8"))
            check(response.status == 200 and response.getheader("Content-Type") == "application/sparql-results+json"
                  and len(document["results"]["bindings"]) == 100,
                  "JSON for %s%s: status %d" % (headers, parameters, response.status))
        finally:
            connection.close()
    # A body that http.client sends in chunks, since it has no length.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT_SECONDS)
    try:
        parts = [QUERY[:10].encode("utf-8"), QUERY[10:].encode("utf-8")]
        connection.request("POST", "/sparql?output=csv", body=iter(parts), headers={"Content-Type": "application/sparql-query"})
        response = connection.getresponse()
        lines = response.read().decode("utf-8").split("\r\n")
        check(response.status == 200 and lines[0] == "s,o" and len(lines) == 102,
              "chunked POST: status %d, %d lines" % (response.status, len(lines)))
    finally:
        connection.close()


def check_cut_answer(port, shell):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT_SECONDS)
    try:
        connection.request("GET", "/sparql?output=xml&query=" + urllib.parse.quote(CROSS_PRODUCT, safe=""))
        client_port = connection.sock.getsockname()[1]
        response = connection.getresponse()
        try:
            response.read()
            check(False, "HTTP/1.1 cut answer read as whole")
        except http.client.IncompleteRead:
            pass
    finally:
        connection.close()
    report = ("The SPARQL end point cut its answer to the request of 127.0.0.1 port %d for '%s' after %d answers: the query "
              "has more answers than endpoint-answer-limit (%d when the end point started) allows. The client sees the answer "
              "end unfinished.") % (client_port, CROSS_PRODUCT, ANSWER_LIMIT, ANSWER_LIMIT)
    check(shell.wait_for(re.escape(report)) is not None, "the shell did not report the cut answer; it printed:\n" + shell.output[-2000:])


def check_requests(port):
    for protocol in PROTOCOLS:
        for request in ("GET /sparql?output=xml " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n",
                        post(protocol, "application/x-www-form-urlencoded", "output=json")):
            status, headers, body, _ = parse(exchange(port, request))
            check(status == 400 and body.decode("utf-8") == NO_QUERY,
                  protocol + " without a query: " + str(status) + " " + body.decode("utf-8", "replace"))
        status, _, body, _ = parse(exchange(port, post(protocol, "text/plain", QUERY)))
        check(status == 415 and b"The content type 'text/plain' of the POST request is not supported" in body,
              protocol + " text/plain body: " + str(status))
        get_status, get_headers, _, _ = parse(exchange(port, get(protocol, QUERY)))
        raw = exchange(port, get(protocol, QUERY, "HEAD"))
        status, headers, _, _ = parse(raw)
        check(raw.endswith(b"\r\n\r\n") and raw.count(b"\r\n\r\n") == 1, protocol + " HEAD: bytes after the head")
        check(status == get_status and headers.get("content-type") == get_headers.get("content-type"),
              protocol + " HEAD: not the head of the GET response")
    # The answer limit cuts the cross product: HTTP/1.0 gets an error
    # status, HTTP/1.1 a chunked body without its last chunk.
    status, _, body, _ = parse(exchange(port, get("HTTP/1.0", CROSS_PRODUCT)))
    check(status == 400 and b"more answers than the answer limit" in body,
          "HTTP/1.0 cut answer: status " + str(status))
    status, _, _, complete = parse(exchange(port, get("HTTP/1.1", CROSS_PRODUCT)))
    check(status == 200 and not complete, "HTTP/1.1 cut answer: status " + str(status) + ", complete " + str(complete))


def main():
    if len(sys.argv) != 2:
        print("Usage: endpoint_protocol_test.py <CppZarvo binary>")
        return 2
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = NUMBER_OF_IDLE_CONNECTIONS + 100
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            print("SKIPPED: this process may open only %d descriptors." % hard)
            return SKIPPED
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="zarvo-endpoint-protocol-")
    shell = None
    try:
        with open(os.path.join(root, "data.ttl"), "w", encoding="utf-8") as file:
            for index in range(100):
                file.write("<http://ex.org/s%d> <http://ex.org/p> <http://ex.org/o%d> .\n" % (index, index))
        with open(os.path.join(root, "script"), "w", encoding="utf-8") as file:
            file.write("init seq\nimport data.ttl\nmat\nset endpoint-answer-limit %d\nendpoint start 0\n" % ANSWER_LIMIT)
        shell = Shell(binary, os.path.join(root, "script"), root, TIMEOUT_SECONDS)
        started = shell.endpoint_port()
        if started is None:
            print("FAILED: the endpoint did not start; the shell printed:\n" + shell.output)
            return 1
        port = int(started)
        check_idle_connections(port)
        check_requests(port)
        check_formats_and_chunks(port)
        check_cut_answer(port, shell)
    except Exception as error:
        check(False, "unexpected " + type(error).__name__ + ": " + str(error))
    finally:
        if shell is not None:
            code = shell.finish()
            check(code == 0, "the shell ended with " + str(code) + "; it printed:\n" + shell.output[-2000:])
        shutil.rmtree(root, ignore_errors=True)
    return exit_status("%d check(s) failed.", "All checks passed.")


if __name__ == "__main__":
    sys.exit(main())
