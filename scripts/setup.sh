#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds a release build,
# and then either starts the shell on the bundled example or runs every test.
#
#   scripts/setup.sh          build, then run the example
#   scripts/setup.sh test     build, then run every test
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake libgtest-dev libgmock-dev
          gzip bzip2 zip unzip ncompress
          libxerces-c-dev libdlib-dev libmetis-dev serdi python3-rdflib python3-sparqlwrapper
          gnuplot-nox default-jdk-headless junit5
          clang libclang-rt-14-dev libfuzzer-14-dev)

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
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

case "${1:-run}" in
    test)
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
        ./build/CppZarvo -shelld examples/family/start
        ;;
    *)
        echo "Unknown mode '$1'; use 'test' or nothing." >&2
        exit 2
        ;;
esac
