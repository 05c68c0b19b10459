#!/usr/bin/env bash
# Installs what is missing, builds Quorvex (release) and starts it. Arguments go to quorvex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvex -j"$(nproc)"
exec build/release/src/app/quorvex "$@"
