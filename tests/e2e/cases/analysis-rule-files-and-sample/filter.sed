s/took [0-9.e+-]+ s\./took <seconds> s./
s/parsed in [0-9.e+-]+ s\./parsed in <seconds> s./
s/' in [0-9.e+-]+s\.$/' in <seconds>s./
s/^(Materialization time: +)[0-9.e+-]+ s\./\1<seconds> s./
s/^(Query (compilation|evaluation) time: +)[0-9.e+-]+ s$/\1<seconds> s/
s/\([0-9]+ms\)/(<ms>ms)/
s/^[0-9]+s: Import finished\.$/<s>s: Import finished./
