#!/bin/sh
# Times the import of a generated N-Triples file of three million triples,
# and of LUBM(10) when data/lubm holds lubm10.nt.gz, next to serdi.
# Usage: bench/import/run.sh <build directory> [<number of triples>]
# The data files are written to /tmp and left there for later runs.
set -e
build=${1:?usage: run.sh <build directory> [<number of triples>]}
triples=${2:-3000000}
program="$build/bench/import/bench_import"
generated="/tmp/zarvo-bench-import-$triples.nt"
[ -f "$generated" ] || "$program" generate "$triples" "$generated"
"$program" run "$generated" "$triples"
lubm=$(dirname "$0")/../../data/lubm/lubm10.nt.gz
if [ -f "$lubm" ]; then
    [ -f /tmp/zarvo-bench-lubm10.nt ] || gzip -dc "$lubm" > /tmp/zarvo-bench-lubm10.nt
    echo
    # LUBM(10): 1,316,700 lines, 1,272,953 distinct triples.
    "$program" run /tmp/zarvo-bench-lubm10.nt 1272953
fi
