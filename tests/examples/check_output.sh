#!/usr/bin/env bash
# Runs a program and compares its output with the expected lines: the first
# line as it stands, the others in any order (answers come unordered).
#   check_output.sh <expected file> <program> [arguments...]
set -euo pipefail
expected=$1
shift
actual=$("$@")
echo "$actual"
if [ "$(head -n 1 <<<"$actual")" != "$(head -n 1 "$expected")" ] ||
   [ "$(tail -n +2 <<<"$actual" | sort)" != "$(tail -n +2 "$expected" | sort)" ]; then
    echo "The output differs from $expected:" >&2
    cat "$expected" >&2
    exit 1
fi
