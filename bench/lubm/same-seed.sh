#!/bin/sh
# The generator gives the same file for the same scale, seed and department
# count, and another file for another seed.
# Usage: same-seed.sh <python3> <scratch folder>
set -eu
python=$1
dir=$2
generator=$(dirname "$0")/generate.py
mkdir -p "$dir"
"$python" "$generator" --scale 2 --departments 2 --seed 7 "$dir/a.nt" 2>/dev/null
"$python" "$generator" --scale 2 --departments 2 --seed 7 "$dir/b.nt" 2>/dev/null
"$python" "$generator" --scale 2 --departments 2 --seed 8 "$dir/c.nt" 2>/dev/null
cmp "$dir/a.nt" "$dir/b.nt"
cmp "$dir/a.nt.counts" "$dir/b.nt.counts"
if cmp -s "$dir/a.nt" "$dir/c.nt"; then
    echo "seeds 7 and 8 gave the same file" >&2
    exit 1
fi
echo "same seed, same file ($(wc -l < "$dir/a.nt") lines)"
