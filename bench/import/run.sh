#!/bin/sh
# Times the import of a generated N-Triples file of three million triples,
# and of LUBM(10) when data/lubm holds lubm10.nt.gz, next to serdi, from the
# files and from their .gz.
# With --against, also times the imports of this build's shell and of
# another build's (of the commit before, say) in pairs: one thread, the .gz,
# and 8 threads over 16 files (compare.py), on LUBM(10) when it is there,
# else on the generated file; a change that slows the import shows as a
# ratio above 1.00.
# Usage: bench/import/run.sh <build directory> [<number of triples>] [--against <other build directory>]
# The data files are written to /tmp and left there for later runs.
set -e
build=${1:?usage: run.sh <build directory> [<number of triples>] [--against <other build directory>]}
shift
triples=3000000
case "${1:-}" in
    ''|--*) ;;
    *) triples=$1; shift ;;
esac
against=
if [ "${1:-}" = "--against" ]; then
    against=${2:?--against needs a build directory}
fi
program="$build/bench/import/bench_import"
generated="/tmp/zarvo-bench-import-$triples.nt"
[ -f "$generated" ] || "$program" generate "$triples" "$generated"
[ -f "$generated.gz" ] || gzip -c "$generated" > "$generated.gz"
"$program" run "$generated" "$triples"
compared="$generated"
lubm=$(dirname "$0")/../../data/lubm/lubm10.nt.gz
if [ -f "$lubm" ]; then
    [ -f /tmp/zarvo-bench-lubm10.nt ] || gzip -dc "$lubm" > /tmp/zarvo-bench-lubm10.nt
    [ -f /tmp/zarvo-bench-lubm10.nt.gz ] || cp "$lubm" /tmp/zarvo-bench-lubm10.nt.gz
    echo
    # LUBM(10): 1,316,700 lines, 1,272,953 distinct triples.
    "$program" run /tmp/zarvo-bench-lubm10.nt 1272953
    compared=/tmp/zarvo-bench-lubm10.nt
fi
if [ -n "$against" ]; then
    echo
    python3 "$(dirname "$0")/compare.py" "$compared" "$build/CppZarvo" "$against/CppZarvo"
fi
