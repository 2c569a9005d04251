#!/usr/bin/env bash
# Sets the machine up, builds everything into build/ and installs the server function libraries.
# With --sanitize: everything into build-asan/, with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=
case "${1-}" in
  --sanitize) sanitize=1 ;;
  "") ;;
  *) echo "usage: build.sh [--sanitize]" >&2; exit 2 ;;
esac
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The engine must be able to load the function libraries before the template database is made.
cmake --build "$top/build" -j"$(nproc)" --target korvoudf xpath
"$top/scripts/install-udf.sh" "$top/build/udf"
if [ -n "$sanitize" ]; then
  # The engine's folder keeps the libraries of the normal build: a server process without the
  # sanitizer runtime cannot load sanitized ones. The tests of build-asan check its own copies.
  . "$top/scripts/sanitizers.sh"
  cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDILERIX_SANITIZE=ON >/dev/null
  cmake --build "$top/build-asan" -j"$(nproc)"
else
  cmake --build "$top/build" -j"$(nproc)"
fi
