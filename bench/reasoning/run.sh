#!/bin/sh
# Times materialisation: transitive closure over the generated chain and
# random graph, and LUBM(10) with its rules when data/lubm holds
# lubm10.nt.gz. Usage: bench/reasoning/run.sh <build directory>
set -e
build=${1:?usage: run.sh <build directory>}
program="$build/bench/reasoning/bench_reasoning"
"$program" tc chain 1000
echo
"$program" tc rand 1000 2000 42
data=$(dirname "$0")/../../data/lubm
if [ -f "$data/lubm10.nt.gz" ]; then
    echo
    # LUBM(10): 1,272,953 distinct triples.
    "$program" lubm "$data/lubm10.nt.gz" "$data/lubm.dlog"
fi
