#!/bin/sh
# Times materialisation: transitive closure over the generated chains and
# random graphs (linear rules, then ex:p transitive), the RDFS closure when
# the generated graph is given, and LUBM(10) with its rules when data/lubm
# holds lubm10.nt.gz. Builds the benchmark in the build directory first
# (which the quick start has configured).
# Usage: bench/reasoning/run.sh [--small] <build directory> [<rdfs1m_s1.nt>]
#   (the RDFS graph: python3 bench/reasoning/gen_reasoning.py DIR rdfs 1)
# --small runs the same kinds of case on graphs a tenth the size and
# LUBM(1) in place of LUBM(10), in seconds: a check that the benchmark runs
# and its counts hold, not figures to compare.
set -e
usage="usage: run.sh [--small] <build directory> [<rdfs1m_s1.nt>]"
small=
if [ "${1:-}" = --small ]; then
    small=yes
    shift
fi
build=${1:?$usage}
rdfs=${2:-}
cmake --build "$build" --target bench_reasoning
program="$build/bench/reasoning/bench_reasoning"
if [ -n "$small" ]; then
    chain=100 random="100 200 42" long_chain=400 large_random="1000 1200 42"
else
    chain=1000 random="1000 2000 42" long_chain=4000 large_random="10000 12000 42"
fi
for rules in linear transitive; do
    "$program" tc chain $chain $rules
    echo
    "$program" tc rand $random $rules
    echo
done
"$program" tc chain $long_chain linear
echo
"$program" tc rand $large_random linear
if [ -n "$rdfs" ]; then
    echo
    # 1,001,193 triples; 4,303,119 hold after the closure.
    "$program" rdfs "$rdfs" 4303119
fi
data=$(dirname "$0")/../../data/lubm
if [ -n "$small" ]; then
    echo
    # LUBM(1): 100,573 distinct triples.
    "$program" lubm "$data/lubm1.nt.gz" "$data/lubm.dlog" 37935
elif [ -f "$data/lubm10.nt.gz" ]; then
    echo
    # LUBM(10): 1,272,953 distinct triples.
    "$program" lubm "$data/lubm10.nt.gz" "$data/lubm.dlog" 472322
fi
