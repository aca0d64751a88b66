# The label that a store gives a blank node differs between runs.
s/^"[0-9a-f]+_x" \. $/"<label>_x" . /
