#!/usr/bin/env bash
# Builds the release preset and makes the Debian package from it in build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
cpack --preset package
