#!/usr/bin/env bash
# Installs what is missing, builds the tool and its demo, and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
# The demo (README) shares everything with the tool but its one source file.
cmake --build --preset default --target halvern halvern-demo
exec ./build/default/src/app/halvern "$@"
