s/^(Query (compilation|evaluation) time: +)[0-9.e+-]+ s$/\1<seconds> s/
