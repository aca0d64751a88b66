#!/usr/bin/env python3
"""Ctrl-C in the CppZarvo binary, as a user meets it.

    ctrl_c_test.py <CppZarvo>

On a pseudo-terminal (the shell reads commands from a terminal): Ctrl-C at
the prompt keeps the shell and says how to leave; during an import that
waits for a FIFO it stops the import, which keeps the file imported before;
during a query it stops the answers; a query then runs on the kept store;
a command that cannot stop (a node server waiting for its peer) says so,
and the next Ctrl-C ends the process as SIGINT does; so does a query that
has found no answer yet, at the first Ctrl-C. Without a terminal: a start-up script (-shell
<root>/<script>) and a shell that reads commands from a pipe end after the
command has stopped, with exit status 130. A query whose answers go to a
file, stopped at several points, leaves a file of whole answers, exactly as
many as the shell reports; an export into a FIFO, stopped while its reader
reads, ends at the end of a line and says that the reader got an
incomplete export.

Every wait is for a text the shell prints (or for the process to end),
bounded by WAIT seconds; none is for a time. Only Python's standard library
is used.
"""

import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

WAIT = 120
HINT = "Ctrl-C stops a running command; to leave the shell, type quit."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


class Terminal:
    """CppZarvo on a pseudo-terminal; the output is read only when a wait
    asks for it, so a test can leave the shell blocked on a full terminal."""

    def __init__(self, binary, root):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.execv(binary, [binary, "-shell", root])
        self.output = ""
        self.ended = False

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if not data:
            self.ended = True
            return False
        self.output += data.decode("utf-8", "replace")
        return True

    def wait_for(self, text, start=0):
        """The position just after the first text at or after start, or
        None when the shell ends or the bound passes first."""
        deadline_reads = WAIT * 10
        while text not in self.output[start:]:
            if self.ended or deadline_reads == 0:
                return None
            if not self.read_some(0.1):
                deadline_reads -= 1
        return self.output.index(text, start) + len(text)

    def type(self, text):
        os.write(self.master, text.encode())

    def ctrl_c(self):
        # The terminal turns the character into SIGINT for its foreground
        # process group, as a keyboard does.
        os.write(self.master, b"\x03")

    def wait_for_exit(self):
        """The wait status once the process has ended; the rest of its output
        is read meanwhile."""
        while not self.ended:
            if not self.read_some(WAIT):
                break
        _, status = os.waitpid(self.pid, 0)
        return status


def write_data(root):
    for folder in ("facts", "dlog", "queries", "stores", "output"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, "facts", "small.nt"), "w") as data:
        for index in range(300):
            data.write("<http://x/s%d> <http://x/p> <http://x/o%d> .\n" % (index, index))
    fifo = os.path.join(root, "facts", "fifo.nt")
    os.mkfifo(fifo)
    # Opened for reading and writing, so that the shell's open never waits
    # and its reads wait for data that never comes.
    return os.open(fifo, os.O_RDWR)


def free_ports(count):
    """Ports that nothing listens on now."""
    sockets = [socket.socket() for _ in range(count)]
    for each in sockets:
        each.bind(("127.0.0.1", 0))
    ports = tuple(each.getsockname()[1] for each in sockets)
    for each in sockets:
        each.close()
    return ports


def interactive(binary, root):
    shell = Terminal(binary, root + "/")
    at = shell.wait_for("> ")
    check(at is not None, "the shell shows its prompt")
    shell.ctrl_c()
    at = shell.wait_for(HINT + "\r\n> ", at or 0)
    check(at is not None, "Ctrl-C at the prompt says how to leave and prompts again")
    # Without equality rewriting, which node servers need.
    shell.type("init seq noeq\n")
    at = shell.wait_for("initialized.", at or 0)
    # An import that waits for the FIFO after a file.
    shell.type("import small.nt fifo.nt\n")
    at = shell.wait_for("fifo.nt' sequentially.", at or 0)
    check(at is not None, "the import reaches the FIFO")
    shell.ctrl_c()
    at = shell.wait_for("The import was stopped by Ctrl-C; what it scheduled before stays: 0 data items were updated, of which 0 were unique.\r\n> ", at or 0)
    check(at is not None, "Ctrl-C stops the import and says what it kept:\n" + shell.output[-2000:])
    check("300 data items were updated, of which 300 were unique." in shell.output, "the file before the FIFO was imported")
    # A query with more answers than any machine prints in the time a
    # signal takes, whose printing blocks while the test does not read.
    shell.type("mat\nset distinct false\nset output out\nrun ! SELECT ?a ?b ?c WHERE { ?a ?p ?x . ?b ?q ?y . ?c ?r ?z }\n")
    at = shell.wait_for("<http://x/", at or 0)
    check(at is not None, "the query prints answers")
    shell.ctrl_c()
    at = shell.wait_for("The query was stopped by Ctrl-C, so its answers are incomplete.\r\n", at or 0)
    check(at is not None, "Ctrl-C stops the answers of the query:\n" + shell.output[-2000:])
    returned = re.findall(r"Number of returned tuples: (\d+)", shell.output)
    check(returned and int(returned[-1]) < 27000000, "the query was stopped before its end")
    # The kept store answers.
    shell.type("set output null\nrun ! SELECT ?s WHERE { ?s <http://x/p> ?o }\n")
    at = shell.wait_for("Number of returned tuples: 300\r\n", at or 0)
    check(at is not None, "a query on the kept store finds what the import kept:\n" + shell.output[-2000:])
    # A node server that waits for a peer which never comes: the wait
    # cannot stop early. Over an empty store, which needs no occurrences.
    ports = free_ports(2)
    shell.type("init seq noeq\nserver 0 init 1 2\nserver 0 set 0 localhost %d\nserver 0 set 1 localhost %d\nserver 0 start\nserver 0 waitready\n" % ports)
    at = shell.wait_for("Waiting for node server '0' to become ready.", at or 0)
    check(at is not None, "the node server waits for its peer:\n" + shell.output[-2000:])
    shell.ctrl_c()
    at = shell.wait_for("The command 'server' cannot stop safely and goes on; another Ctrl-C ends the shell, and the stores with it.\r\n", at or 0)
    check(at is not None, "a command that cannot stop says so:\n" + shell.output[-2000:])
    shell.ctrl_c()
    status = shell.wait_for_exit()
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, "the next Ctrl-C ends the process as SIGINT does (status %d)" % status)


def wait_for_growth(folder, prefix, size):
    """True once a file of the folder whose name starts with prefix holds at
    least size bytes, within the bound."""
    for _ in range(WAIT * 100):
        for name in os.listdir(folder):
            if name.startswith(prefix):
                try:
                    if os.path.getsize(os.path.join(folder, name)) >= size:
                        return True
                except OSError:
                    pass
        time.sleep(0.01)
    return False


ANSWER = re.compile(r"(<http://x/s\d+> ){3}\. ")


def answers_into_a_file(binary, root):
    """Ctrl-C during a query whose answers go to a file, once it has
    written nothing yet (the temporary file exists), and once it has written
    a few pieces and many: the file holds whole answers only, exactly as many
    as the shell reports."""
    shell = Terminal(binary, root + "/")
    at = shell.wait_for("> ")
    shell.type("init seq\nimport small.nt\nmat\nset distinct false\nset output \"answers.txt\"\n")
    at = shell.wait_for('output = "answers.txt"', at or 0)
    check(at is not None, "the answers go to a file:\n" + shell.output[-2000:])
    output = os.path.join(root, "output")
    for size in (0, 100000, 2000000):
        shell.type("run ! SELECT ?a ?b ?c WHERE { ?a ?p ?x . ?b ?q ?y . ?c ?r ?z }\n")
        at = shell.wait_for("Expand equality:", at or 0)
        check(at is not None and wait_for_growth(output, ".tmp-", size), "the answers file reaches %d bytes" % size)
        shell.ctrl_c()
        at = shell.wait_for("The query was stopped by Ctrl-C, so its answers are incomplete.\r\n", at or 0)
        check(at is not None, "Ctrl-C stops the query after %d bytes:\n%s" % (size, shell.output[-2000:]))
        returned = re.findall(r"Number of returned tuples: (\d+)", shell.output)
        total = re.findall(r"Total number of answers:   (\d+)", shell.output)
        with open(os.path.join(output, "answers.txt"), "rb") as answers:
            text = answers.read().decode("utf-8")
        lines = text.split("\n")
        check(lines[-1] == "", "the file ends at the end of an answer after %d bytes: ...%r" % (size, text[-200:]))
        answer_lines = [line for line in lines[:-1] if not line.startswith("@prefix ")]
        torn = [line for line in answer_lines if not ANSWER.fullmatch(line)]
        check(not torn, "every answer in the file is whole after %d bytes: %r" % (size, torn[:3]))
        check(returned and total and int(returned[-1]) == len(answer_lines) == int(total[-1]),
              "the shell reports the answers that the file holds after %d bytes: %s and %s reported, %d in the file"
              % (size, returned[-1:], total[-1:], len(answer_lines)))
        check(returned and int(returned[-1]) < 27000000, "the query was stopped before its end")
    shell.type("quit\n")
    shell.wait_for_exit()


def export_into_a_fifo(binary, root):
    """Ctrl-C during an export into a FIFO whose reader reads: what the
    reader got ends at the end of a line, and the shell says that it is an
    incomplete export."""
    with open(os.path.join(root, "facts", "many.nt"), "w") as data:
        for index in range(50000):
            data.write("<http://x/s%d> <http://x/p> <http://x/o%d> .\n" % (index, index))
    fifo = os.path.join(root, "facts", "export.fifo")
    os.mkfifo(fifo)
    # Open before the export, which refuses a FIFO that nobody reads.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    received = bytearray()
    ended = threading.Event()

    def read():
        # A reader that takes a little at a time, so that the export is
        # still writing when Ctrl-C comes; it reads until the export ends.
        while True:
            ready, _, _ = select.select([reader], [], [], WAIT)
            if not ready:
                break
            try:
                data = os.read(reader, 512)
            except BlockingIOError:
                continue
            if not data:
                break
            received.extend(data)
            time.sleep(0.001)
        ended.set()

    shell = Terminal(binary, root + "/")
    at = shell.wait_for("> ")
    shell.type("init seq\nimport many.nt\nmat\n")
    at = shell.wait_for("Total number of stored triples", at or 0)
    thread = threading.Thread(target=read)
    thread.start()
    shell.type("export export.fifo N-Triples\n")
    for _ in range(WAIT * 100):
        if len(received) >= 65536 or ended.is_set():
            break
        time.sleep(0.01)
    check(len(received) >= 65536, "the reader of the FIFO gets the export")
    shell.ctrl_c()
    at = shell.wait_for("The export was stopped by Ctrl-C, so the reader of '%s' got an incomplete export.\r\n" % fifo, at or 0)
    check(at is not None, "Ctrl-C stops the export into the FIFO and says that its reader got an incomplete export:\n" + shell.output[-2000:])
    check(ended.wait(WAIT), "the reader of the FIFO sees its end")
    thread.join(WAIT)
    os.close(reader)
    lines = received.decode("utf-8").split("\n")
    check(lines[-1] == "" and len(lines) - 1 < 50000, "the export ends at the end of a line, before its end: ...%r" % received[-200:])
    check(all(re.fullmatch(r"<http://x/s\d+> <http://x/p> <http://x/o\d+> \.", line) for line in lines[:-1]), "every line the reader got is whole")
    shell.type("quit\n")
    shell.wait_for_exit()


def first_ctrl_c_of_a_long_search(binary, root):
    """A query that computes for long before its first answer reaches no
    point where it can stop: the first Ctrl-C says so at once, and the next
    ends the process."""
    shell = Terminal(binary, root + "/")
    at = shell.wait_for("> ")
    # Four patterns over 300 triples and a filter that needs all four:
    # 8.1 x 10^9 combinations before the first answer, which never comes.
    # The plan is printed once the query is compiled (compilation cannot
    # stop), just before its evaluation starts.
    shell.type("init seq\nimport small.nt\nmat\nset explain on\nrun ! SELECT ?a WHERE { ?a ?p ?x . ?b ?q ?y . ?c ?r ?z . ?d ?s ?w FILTER(CONCAT(STR(?a), STR(?b), STR(?c), STR(?d)) = \"none\") }\n")
    at = shell.wait_for("FilterTupleIterator(", at or 0)
    check(at is not None, "the long query runs:\n" + shell.output[-2000:])
    shell.ctrl_c()
    line = "The command 'run' has not reached a point where it can stop yet; another Ctrl-C ends the shell, and the stores with it.\r\n"
    at = shell.wait_for(line, at or 0)
    check(at is not None, "the first Ctrl-C says that the query has not reached a point where it can stop:\n" + shell.output[-2000:])
    check("The query was stopped by Ctrl-C" not in shell.output, "the query did not stop:\n" + shell.output[-2000:])
    shell.ctrl_c()
    status = shell.wait_for_exit()
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, "the second Ctrl-C ends the process as SIGINT does (status %d)" % status)


def run_to_exit(process, fifo_line):
    """Reads the output of the process until the line that shows it waits
    for the FIFO, sends SIGINT, and returns the whole output and the exit
    status."""
    output = ""
    while fifo_line not in output:
        ready, _, _ = select.select([process.stdout], [], [], WAIT)
        data = os.read(process.stdout.fileno(), 65536) if ready else b""
        if not data:
            break
        output += data.decode("utf-8", "replace")
    check(fifo_line in output, "the import reaches the FIFO:\n" + output)
    process.send_signal(signal.SIGINT)
    rest, _ = process.communicate(timeout=WAIT)
    return output + rest.decode("utf-8", "replace"), process.returncode


def scripted(binary, root):
    with open(os.path.join(root, "script"), "w") as script:
        script.write("init seq\nimport small.nt fifo.nt\necho after\n")
    process = subprocess.Popen([binary, "-shell", os.path.join(root, "script")], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, status = run_to_exit(process, "fifo.nt' sequentially.")
    check(status == 130, "a start-up script ends with status 130 (%s)" % status)
    for line in ("The import was stopped by Ctrl-C; what it scheduled before stays: 0 data items were updated, of which 0 were unique.",
                 "Script \"%s/script\" was stopped by Ctrl-C at line 2; the lines after it were not run." % root,
                 "The shell ends, since Ctrl-C stopped the script that it was started with."):
        check(line in output, "the start-up script says: " + line + "\n" + output)
    check("\nafter" not in output, "the script's next command did not run:\n" + output)
    # Commands from a pipe: the shell ends as well.
    process = subprocess.Popen([binary, "-shell", root + "/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    process.stdin.write(b"init seq\nimport small.nt fifo.nt\n")
    process.stdin.flush()
    output, status = run_to_exit(process, "fifo.nt' sequentially.")
    check(status == 130, "a shell reading a pipe ends with status 130 (%s)" % status)
    check("The shell ends, since Ctrl-C stopped it while it read commands from an input that is not a terminal." in output, "the shell says why it ends:\n" + output)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zarvo-ctrl-c-") as root:
        fifo_writer = write_data(root)
        try:
            interactive(binary, root)
            first_ctrl_c_of_a_long_search(binary, root)
            scripted(binary, root)
            answers_into_a_file(binary, root)
            export_into_a_fifo(binary, root)
        finally:
            os.close(fifo_writer)
    if failures:
        print("%d checks of Ctrl-C failed." % len(failures))
        return 1
    print("Ctrl-C behaves as expected.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
