# How many literals fit depends on the address space the limit leaves.
s/^(RDFStoreException: Memory exhausted\. The resource at line )[0-9]+, column [0-9]+ /\1<line>, column <column> /
s/^(Total number of stored triples: )[0-9]+ -> [0-9]+\./\1<count> -> <count>./
s/^(The number of IDB triples: +)[0-9]+ -> [0-9]+\./\1<count> -> <count>./
