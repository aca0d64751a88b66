# How many literals fit depends on the address space the limit leaves.
s/^(RDFStoreException: Memory exhausted\. The resource at line )[0-9]+, column [0-9]+ /\1<line>, column <column> /
s/^( +RDFStoreException: The data pool is full: it holds )[0-9]+ bytes, and a reservation of [0-9]+ more exceeds the [0-9]+ bytes /\1<held> bytes, and a reservation of <more> more exceeds the <reserved> bytes /
s/^(Total number of stored triples: )[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^(The number of IDB triples: +)[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^( +RDFStoreException: Memory exhausted: the address space of the process ran out\. An array of )[0-9]+ bytes, (.*) is full and cannot hold [0-9]+ bytes: the process holds [0-9]+ of the 409600000 bytes of address space that its limit \(ulimit -v\) allows, of which .* the rest\. /\1<reserved> bytes, \2 is full and cannot hold <needed> bytes: the process holds <held> of the 409600000 bytes of address space that its limit (ulimit -v) allows, of which <holders> the rest. /
