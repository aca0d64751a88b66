# How many literals fit depends on the address space the limit leaves.
s/^(RDFStoreException: Memory exhausted\. The resource at line )[0-9]+, column [0-9]+ /\1<line>, column <column> /
s/^( +RDFStoreException: The data pool is full: it holds )[0-9]+ bytes, and a reservation of [0-9]+ more /\1<held> bytes, and a reservation of <more> more /
s/^(Total number of stored triples: )[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^(The number of IDB triples: +)[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^( +RDFStoreException: Memory exhausted: the address space of the process ran out\. An array that holds )[0-9]+ bytes of address space could not take [0-9]+ more: the process holds [0-9]+ of the 409600000 bytes of address space that its limit \(ulimit -v\) allows, of which .* the rest\. /\1<held> bytes of address space could not take <more> more: the process holds <held> of the 409600000 bytes of address space that its limit (ulimit -v) allows, of which <holders> the rest. /
