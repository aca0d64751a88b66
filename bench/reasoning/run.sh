#!/bin/sh
# Times materialisation: transitive closure over the generated chains and
# random graphs (linear rules, then ex:p transitive), the RDFS closure when
# the generated graph is given, and LUBM(10) with its rules when data/lubm
# holds lubm10.nt.gz.
# Usage: bench/reasoning/run.sh <build directory> [<rdfs1m_s1.nt>]
#   (the RDFS graph: python3 bench/reasoning/gen_reasoning.py DIR rdfs 1)
set -e
build=${1:?usage: run.sh <build directory> [<rdfs1m_s1.nt>]}
program="$build/bench/reasoning/bench_reasoning"
for rules in linear transitive; do
    "$program" tc chain 1000 $rules
    echo
    "$program" tc rand 1000 2000 42 $rules
    echo
done
"$program" tc chain 4000 linear
echo
"$program" tc rand 10000 12000 42 linear
if [ -n "$2" ]; then
    echo
    # 1,001,193 triples; 4,303,119 hold after the closure.
    "$program" rdfs "$2" 4303119
fi
data=$(dirname "$0")/../../data/lubm
if [ -f "$data/lubm10.nt.gz" ]; then
    echo
    # LUBM(10): 1,272,953 distinct triples.
    "$program" lubm "$data/lubm10.nt.gz" "$data/lubm.dlog" 472322
fi
