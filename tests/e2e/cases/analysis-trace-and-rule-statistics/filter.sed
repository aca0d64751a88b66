s/^(  Extracted tuples: +)[0-9]+$/\1<count>/
s/^(  Matched first atoms: +)[0-9]+$/\1<count>/
s/^(Materialization time: +)[0-9.e+-]+ s\./\1<seconds> s./
s/took [0-9.e+-]+ s\./took <seconds> s./
