# The timings that commands print, which vary from run to run.
s/took [0-9.e+-]+ s\./took <seconds> s./
s/ in [0-9.e+-]+ s\./ in <seconds> s./
s/^(Materialization time: +)[0-9.e+-]+ s\./\1<seconds> s./
s/^(Query (compilation|evaluation) time: +)[0-9.e+-]+ s$/\1<seconds> s/
s/time = [0-9.e+-]+s;/time = <seconds>s;/
s/^Stage duration: [0-9.e+-]+s$/Stage duration: <seconds>s/
s/^Total reasoning time( +):[0-9.e+-]+s$/Total reasoning time\1:<seconds>s/
s/\|--- [0-9.e+-]+ s$/|--- <seconds> s/
