#!/usr/bin/env bash
# Builds and runs every test: once optimised with warnings as errors, once
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the statically
# linked Linux build in an empty root, then the Windows build (cross-compiled
# with MinGW-w64, its tests run under Wine), then the static 64-bit ARM Linux
# build (cross-compiled, run under qemu). Ends with one line of totals over all
# runs. CELDO_NO_WINDOWS=1 leaves the Windows leg out, CELDO_NO_ARM64=1 the ARM
# one.
#
#   scripts/test.sh [--quick]    --quick: the optimised build's tests only
set -euo pipefail
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) sed -n '10p' "$0" | sed 's/^# *//' >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The conformance suites and the workbook corpus live in the project's shared
# folder beside the clone; a clone made elsewhere from such a clone finds it
# beside the repository it was cloned from. CELDO_SHARED_DIR overrides both.
if [[ -z "${CELDO_SHARED_DIR:-}" ]]; then
  if [[ -d ../shared ]]; then
    CELDO_SHARED_DIR=$(cd ../shared && pwd)
  elif origin=$(git remote get-url origin 2>/dev/null) && [[ -d "$origin/../shared" ]]; then
    CELDO_SHARED_DIR=$(cd "$origin/../shared" && pwd)
  fi
fi
if [[ -n "${CELDO_SHARED_DIR:-}" ]]; then
  export CELDO_SHARED_DIR
  echo "test: shared suites and corpus from $CELDO_SHARED_DIR"
else
  echo "test: no shared folder (../shared, or CELDO_SHARED_DIR): its suites and corpus fail or are skipped" >&2
fi
status=0
passed=0 failed=0 skipped=0

# run_preset NAME: configures, builds and tests one preset and adds its
# ctest counts to the totals.
run_preset() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  local log=build/$preset/ctest.log rc summary total fails skips
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset "$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  [[ $rc -eq 0 ]] || status=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  if [[ -z $summary ]]; then
    status=1
    return
  fi
  total=${summary##* out of }
  fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skips=$(grep -cE '\(Skipped\)$' "$log" || true)
  passed=$((passed + total - fails - skips))
  failed=$((failed + fails))
  skipped=$((skipped + skips))
}

presets=(ci ci-asan)
((quick)) && presets=(ci)
for preset in "${presets[@]}"; do
  run_preset "$preset"
done
if ((quick)); then
  echo "$passed passed, $failed failed, $skipped skipped"
  exit $status
fi

# compare_static BUILD [--emulator PROGRAM]: the static celdo in BUILD against
# the dynamic build, in an empty root; adds its counts to the totals.
compare_static() {
  local build=$1 rc summary p f s
  shift
  set +e
  /usr/bin/python3 tests/static/test_static.py "$@" "$build/src/celdo" build/ci/src/celdo 2>&1 | tee "$build/test.log"
  rc=${PIPESTATUS[0]}
  set -e
  [[ $rc -eq 0 ]] || status=1
  if summary=$(grep -E '^static: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "$build/test.log"); then
    read -r p f s < <(sed -E 's/^static: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/' <<<"$summary")
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  else
    status=1
  fi
}

# One statically linked celdo: in an empty root it must print what the
# dynamic build prints.
echo "== static"
bash scripts/static-deps.sh >/dev/null
cmake --preset static --fresh >/dev/null
cmake --build --preset static --target celdo
compare_static build/static

if [[ "${CELDO_NO_WINDOWS:-}" != 1 ]]; then
  # The cross-built libraries are made once per machine, outside the clone;
  # a later run finds them and costs nothing.
  deps=$(bash scripts/windows-deps.sh | sed -n 's/^CELDO_WINDOWS_DEPS=//p')
  export CELDO_WINDOWS_DEPS=$deps
  # The tests' Wine prefix is build/windows/wine-prefix unless WINEPREFIX
  # names another; scripts/wine-run.sh sets it up on first use.
  run_preset windows
fi

if [[ "${CELDO_NO_ARM64:-}" != 1 ]]; then
  # Static aarch64 celdo, run under qemu-aarch64-static: the unit tests of the
  # code most likely to differ on another processor (SIMD paths, char being
  # unsigned there) through ctest, and the static leg's comparison.
  deps=$(bash scripts/aarch64-deps.sh | sed -n 's/^CELDO_AARCH64_DEPS=//p')
  export CELDO_AARCH64_DEPS=$deps
  # --fresh, as for the static leg: a new prefix must not meet cached paths.
  cmake --preset linux-aarch64 --fresh >/dev/null
  run_preset linux-aarch64
  compare_static build/linux-aarch64 --emulator qemu-aarch64-static
fi
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
