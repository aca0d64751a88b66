#!/usr/bin/env bash
# Runs one end-to-end case of the CppZarvo binary:
#   run_case.sh <CppZarvo> <case folder> [<store type>]
#
# A case folder holds:
#   script           shell commands, run as: CppZarvo -shelld <copy of the case>/script
#   args             (instead of script) the command line, one argument per line;
#                    @ROOT@ stands for the copy of the case folder and @SOURCE@
#                    for the source tree (for the bundled examples, which must
#                    then write nothing)
#   expected.out     the exact standard output
#   expected.err     (optional) the exact standard error; empty when absent
#   expected.status  (optional) the exit status; 0 when absent
#   input            (optional) the standard input; empty when absent
#   ulimit           (optional) options of the shell's ulimit for the run, such
#                    as "-v 1000000" (address space in KiB)
#   filter.sed       (optional) sed -E commands applied to the actual outputs
#                    before they are compared, for text that varies from run
#                    to run (time stamps, ports); the timings every command
#                    prints are written as <seconds> by timings.sed beside
#                    this script, for every case
# A case that creates a store names its type @STORE_TYPE@ in script or args
# and in the expected texts; it runs once per store type, and the runner
# writes the type in for the placeholder everywhere. Where a family's or a
# type's output differs (sizes, dumps), expected.<name>.out and
# expected.<name>.err take the place of expected.out and expected.err, each
# kind on its own: the most specific one there is, where <name> is the type
# name, then the name cut at its last '-', again and again (for
# par-complex-nn: par-complex-nn, par-complex, par).
# Before the comparison, the path of the scratch copy is written as @ROOT@,
# that of the source tree as @SOURCE@,
# and the source line of a printed exception as "line: N", so that the
# expected texts survive edits elsewhere in a source file.
# The case runs in a scratch copy, so it may write into its own folder.
set -u
binary=$1
case_dir=$2
store_type=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$case_dir/." "$work/"
if [ -n "$store_type" ]; then
    for kind in out err; do
        name=$store_type
        while :; do
            if [ -f "$work/expected.$name.$kind" ]; then
                mv "$work/expected.$name.$kind" "$work/expected.$kind"
                break
            fi
            [ "${name%-*}" = "$name" ] && break
            name=${name%-*}
        done
    done
    for file in script args expected.out expected.err; do
        if [ -f "$work/$file" ]; then
            STORE_TYPE="$store_type" perl -pi -e 's/\@STORE_TYPE\@/$ENV{STORE_TYPE}/g' "$work/$file"
        fi
    done
fi
root="$work/"
source_root="$(cd "$(dirname "$0")/../.." && pwd)/"
timings="$(cd "$(dirname "$0")" && pwd)/timings.sed"
# same_text: a report of a difference in bounded length, however long the
# outputs are.
. "$(cd "$(dirname "$0")/../support" && pwd)/text_comparison.sh"

args=()
if [ -f "$work/args" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        line="${line//@ROOT@/$root}"
        args+=("${line//@SOURCE@/$source_root}")
    done < "$work/args"
else
    args=(-shelld "${root}script")
fi

input=/dev/null
[ -f "$work/input" ] && input="$work/input"
limits=()
[ -f "$work/ulimit" ] && read -r -a limits < "$work/ulimit"
(cd "$work" && { [ ${#limits[@]} -eq 0 ] || ulimit "${limits[@]}"; } && "$binary" "${args[@]}" < "$input" > "$work/.actual.out" 2> "$work/.actual.err")
status=$?

normalise() {
    local file=$1
    ROOT="$root" SOURCE="$source_root" perl -pi -e 's/\Q$ENV{ROOT}\E/\@ROOT\@/g; s/\Q$ENV{SOURCE}\E/\@SOURCE\@/g; s/\(file: ([^;]*); line: [0-9]+\)/(file: $1; line: N)/g' "$file"
    sed -E -i -f "$timings" "$file"
    if [ -f "$work/filter.sed" ]; then
        sed -E -i -f "$work/filter.sed" "$file"
    fi
}
normalise "$work/.actual.out"
normalise "$work/.actual.err"

expected_status=0
[ -f "$work/expected.status" ] && expected_status=$(tr -d '[:space:]' < "$work/expected.status")
[ -f "$work/expected.err" ] || : > "$work/expected.err"

failed=0
if [ "$status" != "$expected_status" ]; then
    echo "exit status $status, expected $expected_status"
    failed=1
fi
same_text "$work/expected.out" "$work/.actual.out" "standard output" || failed=1
same_text "$work/expected.err" "$work/.actual.err" "standard error" || failed=1
exit $failed
