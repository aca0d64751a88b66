s/took [0-9.e+-]+ s\./took <seconds> s./
s/set to ([0-9]+) in [0-9.e+-]+ s\./set to \1 in <seconds> s./
# Which importer thread takes which file varies from run to run.
/^Thread [0-9]+ importing file /d
