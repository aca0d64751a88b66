"""What the Python tests that drive the CppZarvo binary share: the shell
running a script with its output collected on a thread, and the failed
checks with the exit status they give.

A script imports it from its own folder's sibling tests/support, so it runs
from any build folder:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))

Only Python's standard library is used.
"""

import re
import subprocess
import threading

# What the output ends with once the shell has closed it.
END_OF_OUTPUT = "\n<end of output>"
ENDPOINT_STARTED = r"The SPARQL end point was successfully started at port (\d+)\."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


def exit_status(failed, passed):
    """1 after printing `failed` (a format taking the number of failures)
    when a check failed; 0 after printing `passed` otherwise."""
    if failures:
        print(failed % len(failures))
        return 1
    print(passed)
    return 0


class Shell:
    """CppZarvo running the script `script` from the folder `cwd`; every
    wait on it is bounded by `timeout` seconds."""

    def __init__(self, binary, script, cwd, timeout):
        self.output = ""
        self.timeout = timeout
        self.changed = threading.Condition()
        self.process = subprocess.Popen([binary, "-shelld", script], cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            data = self.process.stdout.read1(65536)
            with self.changed:
                if not data:
                    self.output += END_OF_OUTPUT
                    self.changed.notify_all()
                    return
                self.output += data.decode("utf-8", "replace")
                self.changed.notify_all()

    def wait_for(self, pattern):
        """The match of `pattern` in the output, or None when the shell ends
        or the time runs out first."""
        with self.changed:
            self.changed.wait_for(lambda: re.search(pattern, self.output) or END_OF_OUTPUT in self.output, self.timeout)
            return re.search(pattern, self.output)

    def endpoint_port(self):
        """The port of the endpoint the script starts, as text, or None when
        it does not start."""
        match = self.wait_for(ENDPOINT_STARTED)
        return match.group(1) if match else None

    def finish(self):
        """Stops the endpoint and ends the shell; returns its exit status, or
        None when it had to be killed."""
        try:
            self.process.stdin.write(b"endpoint stop\nquit\n")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            status = self.process.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        # The shell may have ended before the reader has taken its last
        # output: checks of the output wait until the reader has seen its end.
        self.reader.join(self.timeout)
        return status
