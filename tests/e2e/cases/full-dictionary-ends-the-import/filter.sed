# How many literals fit depends on the address space the limit leaves.
s/^(RDFStoreException: Memory exhausted\. The resource at line )[0-9]+, column [0-9]+ /\1<line>, column <column> /
s/^( +RDFStoreException: The data pool is full: it holds )[0-9]+ bytes, and a reservation of [0-9]+ more exceeds the [0-9]+ bytes /\1<held> bytes, and a reservation of <more> more exceeds the <reserved> bytes /
s/^(Total number of stored triples: )[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^(The number of IDB triples: +)[0-9]+ -> [0-9]+\./\1<count> -> <count>./
