#!/usr/bin/env bash
# Runs a failing native with a class path that lacks JRDFStoreException:
# the caller must see the class-not-found error, and the message must reach
# the error stream.
#   run_missing_class.sh <java> <jar tool> <bridge jar> <test jar> <library folder>
set -euo pipefail
java=$1 jartool=$2 bridge=$3 tests=$4 library=$5
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
(cd "$classes" && "$jartool" xf "$bridge")
rm "$classes/tech/zarvo/JZarvo/JRDFStoreException.class"
stdout=$("$java" -Xcheck:jni -Djava.library.path="$library" -cp "$classes:$tests" tech.zarvo.JZarvo.store.MissingExceptionClass 2>"$classes/stderr")
stderr=$(cat "$classes/stderr")
echo "$stdout"
echo "$stderr" >&2
[ "$stdout" = "caught java.lang.NoClassDefFoundError" ]
grep -q "^exception in Zarvo: RDFStoreException: Unknown data store type with name 'no-such-type'. (file: " <<<"$stderr"
if grep -E "WARNING in native method|FATAL ERROR in native method" <<<"$stderr" >/dev/null; then
    echo "The JNI checker reported a fault." >&2
    exit 1
fi
