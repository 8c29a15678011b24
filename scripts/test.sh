#!/usr/bin/env bash
# Builds and runs every test: once optimised with warnings as errors, once
# under AddressSanitizer + UndefinedBehaviorSanitizer. Ends with one line of
# totals over both runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
passed=0 failed=0 skipped=0
for preset in ci ci-asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  log=build/$preset/ctest.log
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset "$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  [[ $rc -eq 0 ]] || status=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  if [[ -z $summary ]]; then
    status=1
    continue
  fi
  total=${summary##* out of }
  fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skips=$(grep -cE '\(Skipped\)$' "$log" || true)
  passed=$((passed + total - fails - skips))
  failed=$((failed + fails))
  skipped=$((skipped + skips))
done
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
