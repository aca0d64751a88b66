#!/usr/bin/env python3
"""Progress lines of an import reach a pipe as they are made.

    progress_through_a_pipe_test.py <CppZarvo>

The shell's output is a pipe, which holds what is written until its buffer
is full unless the writer flushes. With "set log-frequency 1" an import
prints a progress line at least a second after its last one; the test feeds
the import through a FIFO, so that the import runs until the test ends it,
and waits for a progress line while the import waits for more input, when
nothing else is printed that could push the line out.

The shell runs under a limit on the address space, so that it reads the FIFO
in blocks of a few MiB rather than 100 MiB: it parses what it has read once
a block is full. The same thousand triples are sent again and again, so the
store stays small. Every wait is for a state (the FIFO drained, a line
printed) or for the log period to pass, bounded by WAIT seconds. Only
Python's standard library is used.
"""

import fcntl
import os
import resource
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

WAIT = 120
# Enough to fill the largest block the shell reads under the limit
# (1/128 of the address space left) more than twice.
FEED = 8 * 1024 * 1024


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (400 * 1024 * 1024, resource.RLIM_INFINITY))


def unread_bytes(descriptor):
    return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    binary = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zarvo-progress-") as root:
        for folder in ("facts", "dlog", "queries", "stores", "output"):
            os.makedirs(os.path.join(root, folder))
        fifo = os.path.join(root, "facts", "input.nt")
        os.mkfifo(fifo)
        # Opened for reading and writing, so that the shell's open never
        # waits and the import waits for what the test writes.
        feeder = os.open(fifo, os.O_RDWR)
        batch = b"".join(b"<http://x/s%d> <http://x/p> <http://x/o%d> .\n" % (index, index) for index in range(1000))
        shell = subprocess.Popen([binary, "-shell", root + "/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, preexec_fn=limit_address_space)
        output = b""

        def read_until(text, deadline):
            nonlocal output
            while text not in output and time.monotonic() < deadline:
                ready, _, _ = select.select([shell.stdout], [], [], 0.1)
                if ready:
                    data = os.read(shell.stdout.fileno(), 65536)
                    if not data:
                        break
                    output += data
            return text in output

        def feed(size):
            written = 0
            while written < size:
                written += os.write(feeder, batch)
            # The shell has read all of it, so it has parsed every block
            # that this filled and waits for the next one.
            deadline = time.monotonic() + WAIT
            while unread_bytes(feeder) != 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            return unread_bytes(feeder) == 0

        try:
            shell.stdin.write(b"init seq\nset log-frequency 1\nimport input.nt\n")
            shell.stdin.flush()
            if not read_until(b"input.nt' sequentially.", time.monotonic() + WAIT):
                failures.append("the import starts:\n" + output.decode("utf-8", "replace"))
            elif not feed(FEED):
                failures.append("the import reads the FIFO")
            else:
                # A progress line is due at the next thousandth triple once a
                # log period has passed since the last line, if any.
                time.sleep(1.5)
                if not feed(FEED):
                    failures.append("the import reads the FIFO again")
                elif not read_until(b"] TRIPLES total: ", time.monotonic() + WAIT):
                    failures.append("a progress line arrives while the import waits for its input:\n" + output.decode("utf-8", "replace"))
            os.close(feeder)
            feeder = -1
            shell.stdin.write(b"quit\n")
            shell.stdin.flush()
            rest, _ = shell.communicate(timeout=WAIT)
            output += rest
            if b"data items were updated" not in output:
                failures.append("the import ends with the FIFO:\n" + output.decode("utf-8", "replace")[-2000:])
        finally:
            if feeder != -1:
                os.close(feeder)
            if shell.poll() is None:
                shell.kill()
                shell.wait()
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        return 1
    print("Progress lines reach the pipe as they are made.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
