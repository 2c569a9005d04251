#!/usr/bin/env bash
# Sets the machine up, builds everything into build/ and installs the server function libraries.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)"
"$top/scripts/install-udf.sh" "$top/build/udf"
