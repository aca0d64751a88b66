# The doubled values are long; what matters is what the commands print.
/^(chain|conditions) = /d
