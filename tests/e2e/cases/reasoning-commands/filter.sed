s/took [0-9.e+-]+ s\./took <seconds> s./
s/ in [0-9.e+-]+ s\./ in <seconds> s./
