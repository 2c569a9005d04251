#!/usr/bin/env bash
# Sets the machine up, builds everything into build/ and installs the server function libraries.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The engine must be able to load the function libraries before the template database is made.
cmake --build "$top/build" -j"$(nproc)" --target korvoudf xpath
"$top/scripts/install-udf.sh" "$top/build/udf"
cmake --build "$top/build" -j"$(nproc)"
