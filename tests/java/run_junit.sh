#!/usr/bin/env bash
# Runs the JUnit tests of the Java bridge under -Xcheck:jni and fails when
# JUnit reports a failure or the JNI checker reports anything.
#   run_junit.sh <java> <junit console jar> <bridge jar> <test jar> <library folder> <front-end cases folder>
set -uo pipefail
java=$1 console=$2 bridge=$3 tests=$4 library=$5 frontEnds=$6
output=$(mktemp)
# Some tests name files with characters beyond ASCII, which the JVM encodes
# in the charset of the locale; without a UTF-8 locale (the POSIX locale of
# a fresh system) it cannot name them at all.
[ "$(locale charmap 2> /dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
trap 'rm -f "$output"' EXIT
"$java" -Xcheck:jni -Djava.library.path="$library" -Dzarvo.frontEnds="$frontEnds" -jar "$console" \
    --class-path "$bridge:$tests" --scan-class-path "$tests" \
    --disable-banner --details=tree --fail-if-no-tests 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if grep -E "WARNING in native method|FATAL ERROR in native method|Exception in thread" "$output" >/dev/null; then
    echo "The JNI checker reported a fault." >&2
    exit 1
fi
exit "$status"
