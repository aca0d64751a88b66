#!/usr/bin/env python3
"""The CppZarvo SPARQL endpoint as HTTP/1.0 and HTTP/1.1 clients meet it,
over real sockets to the shell's binary: 2,000 idle connections do not keep
new clients out; a request without a query is told so (400); a body of
another type is refused with 415; a HEAD response has no body; an answer
cut by the answer limit never looks complete to an HTTP/1.0 client.

Usage: endpoint_protocol_test.py <CppZarvo binary>

Only Python's standard library is used. It exits with 77 (a skipped test
for CTest) when this process may not open the 2,000 descriptors, with 1
when a check fails, and with 0 otherwise.
"""

import os
import resource
import shutil
import socket
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from zarvo_shell import Shell, check, exit_status

SKIPPED = 77
TIMEOUT_SECONDS = 60
NUMBER_OF_IDLE_CONNECTIONS = 2000
# New clients are answered within this time, far below the idle timeout
# (30 s) that would free the server otherwise.
SERVED_WITHIN_SECONDS = 10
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
    try:
        for _ in range(NUMBER_OF_IDLE_CONNECTIONS):
            connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            connection.setblocking(False)
            connection.connect_ex(("127.0.0.1", port))
            idle.append(connection)
        start = time.monotonic()
        for protocol in PROTOCOLS:
            status, _, body, complete = parse(exchange(port, get(protocol, QUERY)))
            check(status == 200 and complete and b"<result>" in body,
                  protocol + " with idle connections: status " + str(status))
        elapsed = time.monotonic() - start
        check(elapsed < SERVED_WITHIN_SECONDS,
              "with %d idle connections, new clients waited %.1f s" % (NUMBER_OF_IDLE_CONNECTIONS, elapsed))
    finally:
        for connection in idle:
            connection.close()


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
