#!/usr/bin/env bash
# Builds celdo if needed and runs its main job on the sample workbooks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
exec build/release/src/celdo diff examples/budget-2025.xlsx examples/budget-2026.xlsx
