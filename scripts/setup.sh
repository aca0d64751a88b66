#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds a release build in
# build/, and then either starts the shell on the bundled example or builds
# everything else and runs every test.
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

# What configuring and building need, then what only the tests need.
packages=(build-essential cmake libgtest-dev libgmock-dev
          gzip bzip2 zip unzip ncompress curl
          libxerces-c-dev libdlib-dev libmetis-dev default-jdk-headless)
if [ "$mode" = test ]; then
    packages+=(serdi python3-rdflib python3-sparqlwrapper gnuplot-nox junit5
               clang libclang-rt-14-dev libfuzzer-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# A build folder that was configured keeps its configuration; building it
# configures it again when a CMakeLists.txt changed.
if ! { [ -f build/CMakeCache.txt ] && { [ -f build/Makefile ] || [ -f build/build.ninja ]; }; }; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
fi

case "$mode" in
    test)
        cmake --build build -j "$jobs"
        ctest --test-dir build --output-on-failure -j "$jobs"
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
