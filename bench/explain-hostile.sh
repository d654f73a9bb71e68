#!/bin/bash
# Times relrules --explain over the 10,000-rule hostile database that
# tests/hostile_test.cpp (explainoftenthousandrules) generates.
#
#   bench/explain-hostile.sh TESTS BINARY [RUNS] [OTHER]
#
# TESTS is the built relrules_tests (it writes the database), BINARY the
# relrules to time. With OTHER, a second binary is timed in turn with it and
# both plan texts must be the same bytes. Prints, per run, wall, user and
# system seconds and peak resident size, then the median of user + system and
# the load average.
set -euo pipefail

tests=$1 binary=$2 runs=${3:-5} other=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

RELRULES_HOSTILE_DIR=$dir "$tests" --gtest_filter=hostile.explainoftenthousandrules >/dev/null
db=$dir/explainoftenthousandrules.db
echo "database: $(stat -c %s "$db") bytes"

if [ -n "$other" ]; then
  "$binary" --explain "$db" >"$dir/a"
  "$other" --explain "$db" >"$dir/b"
  cmp "$dir/a" "$dir/b"
  echo "plan text: $(stat -c %s "$dir/a") bytes, the same from both binaries"
  rm "$dir/a" "$dir/b"
fi

# One timed run of binary $1; appends user + system seconds to file $2.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$1" --explain "$db" >/dev/null
  read -r wall user sys peak <"$dir/time"
  echo "$1: wall $wall s, user $user s, sys $sys s, peak $((peak / 1024)) MB"
  awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}' >>"$2"
}

for _ in $(seq "$runs"); do
  timed "$binary" "$dir/cpu.a"
  if [ -n "$other" ]; then timed "$other" "$dir/cpu.b"; fi
done

median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "median user + sys: $binary $(median "$dir/cpu.a") s"
if [ -n "$other" ]; then echo "median user + sys: $other $(median "$dir/cpu.b") s"; fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
