s/took [0-9.e+-]+ s\./took <seconds> s./
