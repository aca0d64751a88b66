#!/usr/bin/env bash
# Runs one end-to-end case of the CppZarvo binary.
#
# A case folder holds:
#   script           shell commands, run as: CppZarvo -shelld <copy of the case>/script
#   args             (instead of script) the command line, one argument per line;
#                    @ROOT@ stands for the copy of the case folder
#   expected.out     the exact standard output
#   expected.err     (optional) the exact standard error; empty when absent
#   expected.status  (optional) the exit status; 0 when absent
# The case runs in a scratch copy, so it may write into its own folder.
set -u
binary=$1
case_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$case_dir/." "$work/"
root="$work/"

args=()
if [ -f "$work/args" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        args+=("${line//@ROOT@/$root}")
    done < "$work/args"
else
    args=(-shelld "${root}script")
fi

(cd "$work" && "$binary" "${args[@]}" < /dev/null > "$work/.actual.out" 2> "$work/.actual.err")
status=$?

expected_status=0
[ -f "$work/expected.status" ] && expected_status=$(tr -d '[:space:]' < "$work/expected.status")
[ -f "$work/expected.err" ] || : > "$work/expected.err"

failed=0
if [ "$status" != "$expected_status" ]; then
    echo "exit status $status, expected $expected_status"
    failed=1
fi
if ! diff -u "$work/expected.out" "$work/.actual.out"; then
    echo "standard output differs"
    failed=1
fi
if ! diff -u "$work/expected.err" "$work/.actual.err"; then
    echo "standard error differs"
    failed=1
fi
exit $failed
