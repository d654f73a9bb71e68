#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and runs each for FUZZTIME seconds
# (default 60), one after the other. Exits non-zero on the first finding; the
# crashing input is left in $BUILD/findings/ (copy it to
# fuzz/regressions/<target>/ once the fault is fixed).
#
#   fuzz/run.sh [target...]      targets: reader rule run (default: all)
#   FUZZTIME=1200 fuzz/run.sh run
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZTIME=${FUZZTIME:-60}
BUILD=${FUZZBUILD:-build-fuzz}
CXX=${FUZZCXX:-clang++}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader rule run)

cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRELRULES_FUZZ=ON -DRELRULES_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# Seeds: the example databases, the end-to-end case inputs (when present),
# their rule lines one per file, and the saved findings.
seeds="$BUILD/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/db" "$seeds/rules" "$BUILD/findings"
n=0
for f in examples/*.db tests/cases/*/input; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  cp "$f" "$seeds/db/$n"
  m=0
  while IFS= read -r line; do
    [ -n "$line" ] || break
    m=$((m + 1))
    printf '%s' "$line" >"$seeds/rules/$n-$m"
  done <"$f"
done

for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  case "$t" in rule) seeddir="$seeds/rules" ;; *) seeddir="$seeds/db" ;; esac
  echo "== fuzz_$t for ${FUZZTIME}s"
  "$BUILD/fuzz/fuzz_$t" -max_total_time="$FUZZTIME" -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/relrules.dict -artifact_prefix="$BUILD/findings/$t-" -print_final_stats=1 \
    "$corpus" "$seeddir" "fuzz/regressions/$t" ${FUZZFLAGS:-}
done
