#!/usr/bin/env python3
"""Runs the commands that README.md shows, as written, on a fresh copy of the
project: the files that git tracks (as they are in the working tree), with
`build` standing for the build folder that the tests run from.

Usage: readme_commands_test.py <source folder> <build folder>

The commands are the lines of the README's `sh` blocks (a line ending in a
backslash goes on on the next) and the lines after a `$ ` prompt in its
other blocks, whose following lines are the output the README shows ("..."
standing for lines left out): those lines must appear in that order.
Every command must end with status 0, run from the project root with no
input. A time in a shown line (a number before "ms" or "s") stands for any
time. Some kinds are run with a difference, which the test prints:

- `bash scripts/setup.sh test` is not run: it runs every test, this one
  included (.ci/run runs it);
- the commands of the fuzz build (`build-fuzz`) are not run: they build
  every parser under AddressSanitizer with clang, which `setup.sh test` does
  and runs;
- `curl` asks an endpoint that the test starts on the family example, on a
  port the system picks in place of 8080;
- the node servers of examples/nodes/ listen on ports that the test picks
  in place of 13000 to 13002, so that two runs at once cannot meet;
- `bash scripts/setup.sh` runs only when the packages it would install are
  installed already (a test installs nothing);
- the benchmarks whose default runs for minutes run with their option for
  small inputs (`--small`);
- `cmake --install build` installs into a temporary prefix, where the
  shell, both libraries, the header and the jar must then be, and the
  installed shell runs the family example.

It exits with 77 (a skipped test for CTest) when git is missing or the
source folder is not a git checkout, with 1 when a command fails, and with 0
otherwise.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path[:0] = [os.path.join(TESTS, "support"), os.path.join(TESTS, "distributed")]
from text_comparison import tail
from zarvo_shell import Shell, check, exit_status
# Ports below the source ports that the system hands out, which a node's
# connection could otherwise take before the node that listens on it.
from cluster import free_ports

SKIPPED = 77
# The bound of each command, and of each wait for the endpoint: far above
# what any takes on a busy machine.
TIMEOUT_SECONDS = 600
ENDPOINT_PORT_IN_README = "8080"
NODES_EXAMPLE = "examples/nodes"
NODE_PORTS_IN_README = ("13000", "13001", "13002")
TIME = re.compile(r"\b[0-9]+(\.[0-9]+)? (ms|s)\b")
# The commands whose default runs for minutes, with their option for small
# inputs put in after the given start.
SMALL_INPUTS = ("bench/reasoning/run.sh", "tests/distributed/distributed_test.py written-order")
INSTALL_COMMAND = "cmake --install build"
# What the install puts under its prefix.
INSTALLED_FILES = ("bin/CppZarvo", "lib/libZarvo.so", "lib/libJZarvo.so", "include/Zarvo.h", "share/java/JZarvo.jar")


def fail(message):
    check(False, message)


def read_commands(readme_path):
    """The README's commands in order, each with the output lines it shows
    (None when it shows none)."""
    commands = []
    fence = None
    pending = ""
    # The command of the plain block being read whose output follows it.
    prompted = None
    with open(readme_path, encoding="utf-8") as readme:
        for line in readme.read().split("\n"):
            if line.startswith("```"):
                fence = None if fence is not None else (line[3:].strip() or "plain")
                pending = ""
                prompted = None
                continue
            if fence == "sh":
                text = line.strip()
                if not text or text.startswith("#"):
                    continue
                if text.endswith("\\"):
                    pending += text[:-1].rstrip() + " "
                    continue
                commands.append([pending + text, None])
                pending = ""
            elif fence == "plain":
                if line.startswith("$ "):
                    prompted = [line[2:].strip(), []]
                    commands.append(prompted)
                elif prompted is not None and line.strip():
                    prompted[1].append(line.strip())
    return commands


def copy_tracked_files(source, target):
    # Git lists nothing in a checkout that another user owns (a clone
    # mounted into a container, tests run as root on a user's clone) unless
    # told that it is safe; listing files changes nothing.
    listed = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode != 0:
        return False
    for name in sorted(set(listed.stdout.decode("utf-8").split("\0"))):
        path = os.path.join(source, name)
        if not name or not os.path.lexists(path) or os.path.isdir(path):
            continue
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(path, destination, follow_symlinks=False)
    return True


def run(command, root):
    completed = subprocess.run(["bash", "-c", command], cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    return completed.returncode, completed.stdout.decode("utf-8", "replace")


def without_times(line):
    return TIME.sub(r"<time> \2", line)


def shows_in_order(output, shown):
    lines = [without_times(line.strip()) for line in output.split("\n")]
    position = 0
    for expected in shown:
        if expected == "...":
            continue
        while position < len(lines) and lines[position] != without_times(expected):
            position += 1
        if position == len(lines):
            return expected
        position += 1
    return None


def missing_setup_packages(root):
    """The packages of setup.sh's first list that are not installed, or None
    when that cannot be told."""
    with open(os.path.join(root, "scripts", "setup.sh"), encoding="utf-8") as script:
        match = re.search(r"^packages=\(([^)]*)\)", script.read(), re.MULTILINE)
    if match is None or shutil.which("dpkg-query") is None:
        return None
    missing = []
    for package in match.group(1).split():
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode()
        if "install ok installed" not in status:
            missing.append(package)
    return missing


def move_node_ports(root):
    """Replaces the ports of the node-server example's scripts by free ones;
    returns them."""
    ports = [str(port) for port in free_ports(len(NODE_PORTS_IN_README))]
    folder = os.path.join(root, NODES_EXAMPLE)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as script:
            text = script.read()
        for shown, port in zip(NODE_PORTS_IN_README, ports):
            text = re.sub(r'(" )' + shown + r"\b", r"\g<1>" + port, text)
        with open(path, "w", encoding="utf-8") as script:
            script.write(text)
    return ports


def check_install(root, prefix):
    """The installed files are there, and the installed shell runs the
    family example."""
    for name in INSTALLED_FILES:
        if not os.path.isfile(os.path.join(prefix, name)):
            fail(INSTALL_COMMAND + ": installed no " + name + " under the prefix")
    shell = os.path.join(prefix, "bin", "CppZarvo")
    if os.access(shell, os.X_OK):
        status, output = run(shell + " -shelld examples/family/start", root)
        if status != 0 or "Number of returned tuples: 3" not in output:
            fail("the installed shell did not answer the family example (status " + str(status) + "):\n" + tail(output))


def start_endpoint(root):
    """The shell serving the family example on a port the system picks."""
    script = os.path.join(root, "examples", "family", "readme-endpoint")
    with open(script, "w", encoding="utf-8") as file:
        file.write("init seq\nimport family.ttl family.dlog\nmat\nendpoint start 0\n")
    return Shell(os.path.join(root, "build", "CppZarvo"), script, root, TIMEOUT_SECONDS)


def main():
    if len(sys.argv) != 3:
        print("Usage: readme_commands_test.py <source folder> <build folder>")
        return 2
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("git") is None:
        print("SKIPPED: git is not installed (Debian package git); the commands run on a copy of the files it tracks.")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="zarvo-readme-")
    endpoint, port, node_ports = None, None, None
    try:
        if not copy_tracked_files(source, root):
            print("SKIPPED: " + source + " is not a git checkout.")
            return SKIPPED
        os.symlink(build, os.path.join(root, "build"))
        commands = read_commands(os.path.join(root, "README.md"))
        if not commands:
            fail("the README shows no commands")
        for command, shown in commands:
            if command.startswith("bash scripts/setup.sh test"):
                print("NOT RUN (it runs every test, this one included; .ci/run runs it): " + command)
                continue
            if "build-fuzz" in command:
                print("NOT RUN (the fuzz build, which setup.sh test builds and runs): " + command)
                continue
            if command == "bash scripts/setup.sh":
                missing = missing_setup_packages(root)
                if missing is None or missing:
                    print("NOT RUN (packages to install: " + " ".join(missing or ["unknown"]) + "): " + command)
                    continue
            if command.startswith("curl "):
                if endpoint is None:
                    endpoint = start_endpoint(root)
                    port = endpoint.endpoint_port()
                if port is None:
                    fail("the endpoint for the curl commands did not start:\n" + tail(endpoint.output))
                    continue
                command = command.replace(":" + ENDPOINT_PORT_IN_README + "/", ":" + port + "/")
            prefix = None
            small = next((start for start in SMALL_INPUTS if command == start or command.startswith(start + " ")), None)
            if "CppZarvo" in command and NODES_EXAMPLE + "/" in command:
                if node_ports is None:
                    node_ports = move_node_ports(root)
                print("RUN (on ports " + ", ".join(node_ports) + " in place of " + ", ".join(NODE_PORTS_IN_README) + "): " + command)
            elif small is not None:
                command = small + " --small" + command[len(small):]
                print("RUN (with small inputs): " + command)
            elif command == INSTALL_COMMAND:
                prefix = os.path.join(root, "installed")
                command += " --prefix " + prefix
                print("RUN (into a temporary prefix): " + command)
            else:
                print("RUN: " + command)
            try:
                status, output = run(command, root)
            except subprocess.TimeoutExpired:
                fail(command + ": did not end within " + str(TIMEOUT_SECONDS) + " s")
                continue
            if status != 0:
                fail(command + ": ended with status " + str(status) + "; it printed:\n" + tail(output))
                continue
            if command.startswith("curl ") and "http://example.org/family#anna" not in output:
                fail(command + ": the answer holds no fact of the example:\n" + tail(output))
            if prefix is not None:
                check_install(root, prefix)
            if shown:
                missing_line = shows_in_order(output, shown)
                if missing_line is not None:
                    fail(command + ": the README shows '" + missing_line + "', which the output lacks (in that order):\n" + tail(output))
    finally:
        if endpoint is not None:
            endpoint.finish()
        shutil.rmtree(root, ignore_errors=True)
    return exit_status("%d command(s) failed.", "Every command ran as the README shows it.")


if __name__ == "__main__":
    sys.exit(main())
