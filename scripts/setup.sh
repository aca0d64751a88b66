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
          gnuplot-nox)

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
        # The concurrent tables once more under ThreadSanitizer.
        cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DZARVO_SANITIZER=thread
        cmake --build build-tsan -j "$jobs" --target tsan_tests
        ctest --test-dir build-tsan --output-on-failure -L tsan
        ;;
    run)
        ./build/CppZarvo -shelld examples/family/start
        ;;
    *)
        echo "Unknown mode '$1'; use 'test' or nothing." >&2
        exit 2
        ;;
esac
