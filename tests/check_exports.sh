#!/bin/sh
# usage: check_exports.sh LIBRARY NAME...
# Passes when the library's defined dynamic symbols are exactly the names.
lib=$1; shift
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from the expected list"
  echo "--- expected"; echo "$expected"
  echo "--- actual"; echo "$actual"
  exit 1
fi
