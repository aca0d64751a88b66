# The comparison of texts that may be large, for the scripts that run the
# binary (sourced): a failure reports both sizes, the first differing byte
# with its line, that line of each text (cut short, control characters
# shown), and the start of a unified diff, so that the report stays short
# however long the texts are.
#
#   same_text <expected file> <actual file> <what>
#
# Returns 0 when both files hold the same bytes, prints the report and
# returns 1 otherwise.

# At most this many lines of the diff are printed.
TEXT_COMPARISON_DIFF_LINES=40
# Each text's line at the first difference is cut after this many bytes.
TEXT_COMPARISON_LINE_BYTES=200

same_text() {
    local expected=$1 actual=$2 what=$3 difference line diff_lines
    cmp -s "$expected" "$actual" && return 0
    echo "$what differs: $(wc -c < "$actual") bytes, $(wc -c < "$expected") expected."
    # "x y differ: byte 5, line 2" or "cmp: EOF on x after byte 4, line 2".
    difference=$(cmp "$expected" "$actual" 2>&1 || true)
    line=$(sed -n 's/.*line \([0-9][0-9]*\).*/\1/p' <<< "$difference")
    echo "  first difference: ${difference#*: }"
    if [ -n "$line" ]; then
        echo "  actual line $line:   $(sed -n "${line}p" "$actual" | head -c "$TEXT_COMPARISON_LINE_BYTES" | cat -v)"
        echo "  expected line $line: $(sed -n "${line}p" "$expected" | head -c "$TEXT_COMPARISON_LINE_BYTES" | cat -v)"
    fi
    diff_lines=$(diff -u "$expected" "$actual" | wc -l)
    diff -u --label "expected $what" --label "actual $what" "$expected" "$actual" |
        head -n "$TEXT_COMPARISON_DIFF_LINES" | cut -c "1-$TEXT_COMPARISON_LINE_BYTES"
    if [ "$diff_lines" -gt "$TEXT_COMPARISON_DIFF_LINES" ]; then
        echo "... ($((diff_lines - TEXT_COMPARISON_DIFF_LINES)) more lines of the diff)"
    fi
    return 1
}
