s/^(  Extracted tuples: +)[0-9]+$/\1<count>/
s/^(  Matched first atoms: +)[0-9]+$/\1<count>/
