#!/usr/bin/env bash
# Installs what the page needs, builds it (build-web/site/) and serves it on
# 127.0.0.1 until Ctrl-C; prints its address. Only the page's own files are
# served; a port another program holds is told, and the script ends with
# status 1. Usage: scripts/serve-web.sh [PORT]   (default 8320; 0: a free one)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --web
exec node web/serve.mjs build-web/site "${1:-8320}"
