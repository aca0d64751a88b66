# Which importer thread takes which file varies from run to run.
/^Thread [0-9]+ importing file /d
