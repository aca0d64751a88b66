# What holds the address space depends on the program and its libraries.
s/(is longer than [0-9]+ bytes, and the system refused the memory for more of it: the process holds )[0-9]+ of the 1024000000 bytes of address space that its limit \(ulimit -v\) allows, of which .* the rest; /\1<held> of the 1024000000 bytes of address space that its limit (ulimit -v) allows, of which <holders> the rest; /
