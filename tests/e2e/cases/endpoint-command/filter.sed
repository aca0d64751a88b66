s/started at port [0-9]+\./started at port P./
