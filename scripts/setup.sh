#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds a release build in
# build/, and then either starts the shell on the bundled example or builds
# everything else and runs every test. Installing needs root or sudo.
#
#   scripts/setup.sh          build the shell only, then run the example
#   scripts/setup.sh test     build everything, then run every test
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-run}"
case "$mode" in
    run|test) ;;
    *)
        echo "Unknown mode '$mode'; use 'test' or nothing." >&2
        exit 2
        ;;
esac

# What configuring and building need: the compilers, CMake, the libraries
# and a JDK for the Java bridge (the whole project is configured, the tests
# left out). libdlib-dev names libjpeg, libblas and liblapack in its link
# interface without depending on their development packages, so they are
# listed. The compression tools are the ones the shell runs for compressed
# files. Then what only the tests need: GoogleTest, Python with the SPARQL
# clients, git (the README's commands run on a copy of the tracked files),
# iproute2 (nodes in network namespaces), curl, serdi, gnuplot, JUnit 5, a
# locale with a decimal comma, and clang with its sanitizer and fuzzer
# runtimes.
packages=(build-essential cmake libxerces-c-dev libdlib-dev libjpeg-dev libblas-dev liblapack-dev
          libmetis-dev default-jdk-headless gzip bzip2 zip unzip ncompress)
if [ "$mode" = test ]; then
    packages+=(libgtest-dev libgmock-dev python3 python3-rdflib python3-sparqlwrapper git iproute2
               curl serdi gnuplot-nox junit5 locales-all clang libclang-rt-14-dev libfuzzer-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo > /dev/null; then
            echo "Installing ${missing[*]} needs root: run this as root, or install sudo." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    # A fresh machine often runs unattended-upgrades at boot, which holds
    # apt's locks for minutes. apt-get install waits for the lock of the
    # package database when given a timeout (saying which program holds
    # it); apt-get update never waits for the lock of the package lists, nor
    # install for that of the downloaded packages, so a run that found a
    # lock held is tried again. All waits together end after
    # LOCK_WAIT_SECONDS, so that a lock that is never given back fails the
    # set-up instead of hanging it. Sets lock_held to yes when the last
    # attempt failed on a held lock.
    LOCK_WAIT_SECONDS=600
    lock_wait_began=$SECONDS
    apt_waiting_for_locks() {
        local output status left
        output=$(mktemp)
        while :; do
            left=$((LOCK_WAIT_SECONDS - (SECONDS - lock_wait_began)))
            [ "$left" -gt 0 ] || left=1
            status=0
            # env, since sudo drops the caller's environment.
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 | tee "$output" || status=$?
            lock_held=no
            if [ "$status" -ne 0 ] && grep -Eq 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$output"; then
                lock_held=yes
            fi
            if [ "$lock_held" = yes ] && [ $((SECONDS - lock_wait_began)) -lt "$LOCK_WAIT_SECONDS" ]; then
                echo "Another program (often unattended-upgrades, at boot) holds a lock of apt (above); waiting for it to end, at most $(((LOCK_WAIT_SECONDS - (SECONDS - lock_wait_began) + 59) / 60)) more minute(s)."
                sleep 10
                continue
            fi
            rm -f "$output"
            return "$status"
        done
    }
    # apt-get update reports an archive it cannot reach as a warning only;
    # the error mode makes it fail, so that nothing is installed from stale
    # or missing package lists.
    if ! apt_waiting_for_locks update -o APT::Update::Error-Mode=any; then
        if [ "$lock_held" = yes ]; then
            echo "The package lists could not be updated: another program held apt's lock for more than $((LOCK_WAIT_SECONDS / 60)) minutes. Try again when it has ended." >&2
        else
            echo "The package lists could not be updated: is the Debian archive that apt's sources name (/etc/apt/sources.list, /etc/apt/sources.list.d/) reachable?" >&2
        fi
        exit 1
    fi
    if ! apt_waiting_for_locks install -y --no-install-recommends "${missing[@]}"; then
        if [ "$lock_held" = yes ]; then
            echo "The packages ${missing[*]} could not be installed: another program held the lock of the package database for more than $((LOCK_WAIT_SECONDS / 60)) minutes. Try again when it has ended." >&2
        else
            echo "The packages ${missing[*]} could not be installed." >&2
        fi
        exit 1
    fi
fi

jobs=$(nproc)
# Test mode configures every time, so that a tool installed since the last
# configuration is found and the test folders are entered; the quick start
# configures a new build folder without them (they need what it does not
# install), and an existing one again when it installed something.
if [ "$mode" = test ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
elif [ ${#missing[@]} -gt 0 ] || ! { [ -f build/CMakeCache.txt ] && { [ -f build/Makefile ] || [ -f build/build.ninja ]; }; }; then
    testing=()
    grep -q '^BUILD_TESTING:' build/CMakeCache.txt 2> /dev/null || testing=(-DBUILD_TESTING=OFF)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${testing[@]}"
fi

case "$mode" in
    test)
        cmake --build build -j "$jobs"
        # Many of these tests wait on a child, a peer or a timeout more than
        # they compute, so twice as many as there are cores run at once.
        ctest --test-dir build --output-on-failure -j "$((2 * jobs))"
        # The concurrency tests once more under ThreadSanitizer, and under
        # UndefinedBehaviorSanitizer at the same time.
        cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DZARVO_SANITIZER=thread,undefined
        cmake --build build-tsan -j "$jobs" --target tsan_tests
        ctest --test-dir build-tsan --output-on-failure -L tsan -j "$jobs"
        # The parsers' fuzz targets, a fixed number of inputs each, under
        # AddressSanitizer and UndefinedBehaviorSanitizer (clang's libFuzzer).
        cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
              -DZARVO_SANITIZER=address,undefined -DZARVO_FUZZ=ON
        cmake --build build-fuzz -j "$jobs" --target fuzz_targets
        ctest --test-dir build-fuzz --output-on-failure -L fuzz
        ;;
    run)
        # Only the shell, which the example needs.
        cmake --build build -j "$jobs" --target CppZarvo
        ./build/CppZarvo -shelld examples/family/start
        ;;
esac
