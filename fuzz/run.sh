#!/usr/bin/env bash
# Fuzzes one target: fuzz/run.sh TARGET [SECONDS]
# Builds the fuzz preset, runs the target on its committed corpus (and the
# seeds of fuzz/seed_corpus.py and past failures, when present) with the OOXML
# dictionary, writes new inputs to a scratch folder, then merges what adds
# coverage back into fuzz/corpus/TARGET. Crashes land in build/fuzz/findings/TARGET.
set -euo pipefail

target=${1:?usage: fuzz/run.sh TARGET [SECONDS]}
seconds=${2:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
corpus=$root/fuzz/corpus/$target
seeds=$root/fuzz/seeds/$target
scratch=$build/scratch/$target
findings=$build/findings/$target

# Whole packages need room; the other targets read short texts.
case $target in
  fuzz_workbook) max_len=65536 ;;
  fuzz_sheet_xml) max_len=16384 ;;
  *) max_len=4096 ;;
esac

if [[ -z ${CELDO_FUZZ_NO_BUILD:-} ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "$target" -- -j2
fi

mkdir -p "$corpus" "$scratch" "$findings"
inputs=("$scratch" "$corpus")
[[ -d $seeds ]] && inputs+=("$seeds")
[[ -d $root/fuzz/regressions/$target ]] && inputs+=("$root/fuzz/regressions/$target")
dict=()
case $target in
  fuzz_workbook | fuzz_sheet_xml | fuzz_writer) dict=(-dict="$root/fuzz/ooxml.dict") ;;
esac

# The CPU seconds of each run go to build/fuzz/cpu.log, the campaign's record.
/usr/bin/time -f "$target %U %S" -a -o "$build/cpu.log" \
  "$build/fuzz/$target" "${inputs[@]}" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -max_len="$max_len" -artifact_prefix="$findings/" -print_final_stats=1 || status=$?

# Keep only what adds coverage; the merge reads the committed corpus first.
# An input that crashes is left out, and written with the findings.
merged=$build/merged/$target
rm -rf "$merged" && mkdir -p "$merged"
"$build/fuzz/$target" -merge=1 -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$findings/" "$merged" "${inputs[@]}" 2>"$build/merge-$target.log"
find "$merged" -type f -size +64k -delete
rm -rf "$corpus" && mv "$merged" "$corpus"
echo "corpus: $(find "$corpus" -type f | wc -l) files" >&2
exit "${status:-0}"
