s/^(Query (compilation|evaluation) time: +)[0-9.e+-]+ s$/\1<seconds> s/
s/^(Materialization time: +)[0-9.e+-]+ s\.$/\1<seconds> s./
s/^(Import operation took )[0-9.e+-]+ s\.$/\1<seconds> s./
