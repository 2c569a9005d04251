#!/usr/bin/env bash
# Builds the program and starts it on its embedded default database.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/build/bin/dilerix" "$@"
