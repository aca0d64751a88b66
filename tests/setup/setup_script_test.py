#!/usr/bin/env python3
"""Runs scripts/setup.sh against stand-ins for apt-get, dpkg-query, id,
cmake and sleep, to check how it meets apt's locks: a lock that another
program (unattended-upgrades at boot) holds is waited for, a bounded time,
by apt-get install through DPkg::Lock::Timeout and by trying again, and a
failure that is not a lock is reported at once.

Usage: setup_script_test.py <source folder>

Nothing is installed and nothing waits: the stand-in of apt-get reports a
held lock for as many attempts as a case says, and that of sleep returns at
once. Exits with 1 when a check fails, with 0 otherwise.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import zarvo_shell
from zarvo_shell import check, exit_status

# Generous: the script itself does nothing slow here.
TIMEOUT_SECONDS = 300

# apt-get: records its arguments, then fails with the message of a held
# lock for the first HELD_<COMMAND> attempts of that command, or with
# another error when FAIL_<COMMAND> is set, and succeeds otherwise.
APT_GET = r'''#!/bin/sh
echo "$*" >> "$STUB_LOG/apt-get"
command=
for argument in "$@"; do
    case "$argument" in
        update|install) command=$argument ;;
    esac
done
count_file="$STUB_LOG/$command-attempts"
attempts=$(($(cat "$count_file" 2> /dev/null || echo 0) + 1))
echo "$attempts" > "$count_file"
held=$(eval echo "\${HELD_$(echo "$command" | tr a-z A-Z):-0}")
failing=$(eval echo "\${FAIL_$(echo "$command" | tr a-z A-Z):-}")
if [ "$attempts" -le "$held" ]; then
    if [ "$command" = update ]; then
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
        echo "E: Unable to lock directory /var/lib/apt/lists/"
    else
        echo "E: Could not get lock /var/cache/apt/archives/lock. It is held by process 4242 (unattended-upgr)"
        echo "E: Unable to lock directory /var/cache/apt/archives/"
    fi
    exit 100
fi
if [ -n "$failing" ]; then
    echo "E: $failing"
    exit 100
fi
echo "apt-get $command done"
'''

STUBS = {
    "apt-get": APT_GET,
    # Every package is missing.
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "id": "#!/bin/sh\necho 0\n",
    "cmake": "#!/bin/sh\necho \"$*\" >> \"$STUB_LOG/cmake\"\n",
    "sleep": "#!/bin/sh\necho \"$*\" >> \"$STUB_LOG/sleep\"\n",
}


def write_executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o755)


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as file:
        return file.read().splitlines()


def run_setup(source, work, environment):
    """(exit status, output, apt-get's argument lines, sleep's calls) of
    `bash scripts/setup.sh` in a project of stand-ins."""
    shutil.rmtree(work, ignore_errors=True)
    project, stubs, log = os.path.join(work, "project"), os.path.join(work, "bin"), os.path.join(work, "log")
    os.makedirs(log)
    os.makedirs(os.path.join(project, "scripts"))
    shutil.copy(os.path.join(source, "scripts", "setup.sh"), os.path.join(project, "scripts", "setup.sh"))
    write_executable(os.path.join(project, "build", "CppZarvo"), "#!/bin/sh\necho 'the example ran'\n")
    for name, text in STUBS.items():
        write_executable(os.path.join(stubs, name), text)
    env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": work, "STUB_LOG": log}
    env.update(environment)
    completed = subprocess.run(["bash", "scripts/setup.sh"], cwd=project, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    return (completed.returncode, completed.stdout.decode("utf-8", "replace"),
            read_lines(os.path.join(log, "apt-get")), read_lines(os.path.join(log, "sleep")))


def lock_timeouts(calls):
    """The DPkg::Lock::Timeout of every apt-get call, None where it lacks one."""
    timeouts = []
    for call in calls:
        match = re.search(r"-o DPkg::Lock::Timeout=(\d+)", call)
        timeouts.append(int(match.group(1)) if match else None)
    return timeouts


CASES = [
    # name, environment, exit status, apt-get commands in order, output that must appear, output that must not
    ("free locks", {}, 0, ["update", "install"], ["the example ran"], ["waiting for it"]),
    ("package lists locked twice", {"HELD_UPDATE": "2"}, 0, ["update", "update", "update", "install"],
     ["It is held by process 4242 (apt-get)", "holds a lock of apt (above); waiting for it to end, at most 10 more minute(s).", "the example ran"], []),
    ("downloaded packages locked once", {"HELD_INSTALL": "1"}, 0, ["update", "install", "install"],
     ["It is held by process 4242 (unattended-upgr)", "waiting for it to end", "the example ran"], []),
    ("an archive that cannot be reached", {"FAIL_UPDATE": "Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease"}, 1, ["update"],
     ["The package lists could not be updated: is the Debian archive that apt's sources name"], ["waiting for it", "the example ran"]),
    ("a package that cannot be installed", {"FAIL_INSTALL": "Unable to locate package libmetis-dev"}, 1, ["update", "install"],
     ["The packages build-essential cmake", "could not be installed."], ["waiting for it", "held the lock", "the example ran"]),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="zarvo-setup-")
    try:
        for name, environment, expected_status, expected_commands, shown, absent in CASES:
            status, output, calls, sleeps = run_setup(source, os.path.join(work, "case"), environment)
            print("CASE %s: status %d, apt-get called %d time(s), slept %d time(s)" % (name, status, len(calls), len(sleeps)))
            failed_before = len(zarvo_shell.failures)
            check(status == expected_status, "%s: exit status %d, expected %d" % (name, status, expected_status))
            commands = [("update" if "update" in call.split() else "install") for call in calls]
            check(commands == expected_commands, "%s: apt-get ran %s, expected %s" % (name, commands, expected_commands))
            timeouts = lock_timeouts(calls)
            check(all(timeout is not None and 0 < timeout <= 600 for timeout in timeouts),
                  "%s: every apt-get call waits for the dpkg lock between 1 s and 10 minutes; the timeouts were %s" % (name, timeouts))
            check(len(sleeps) == len(calls) - len(set(commands)) if expected_status == 0 else not sleeps,
                  "%s: slept %d time(s) between %d attempts" % (name, len(sleeps), len(calls)))
            for text in shown:
                check(text in output, "%s: the output lacks %r" % (name, text))
            for text in absent:
                check(text not in output, "%s: the output holds %r" % (name, text))
            if len(zarvo_shell.failures) != failed_before:
                print("It printed:\n" + output[-3000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return exit_status("%d check(s) failed.", "setup.sh waits for apt's locks and reports other failures at once.")


if __name__ == "__main__":
    sys.exit(main())
