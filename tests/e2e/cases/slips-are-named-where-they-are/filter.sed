# The timings of sample.
s/\([0-9]+ms\)/(<ms>ms)/
s/^[0-9]+s: Import finished\.$/<s>s: Import finished./
