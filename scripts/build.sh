#!/usr/bin/env bash
# Sets the machine up, builds everything into build/ and installs the server function libraries.
# With --sanitize: everything into build-asan/, with AddressSanitizer and UndefinedBehaviorSanitizer.
# With --fuzz: the fuzz targets (fuzz/) into build-fuzz/, with clang, libFuzzer and both sanitizers
# (scripts/fuzz.sh runs them).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=
fuzz=
case "${1-}" in
  --sanitize) sanitize=1 ;;
  --fuzz) fuzz=1 ;;
  "") ;;
  *) echo "usage: build.sh [--sanitize | --fuzz]" >&2; exit 2 ;;
esac
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The engine must be able to load the function libraries before the template database is made.
cmake --build "$top/build" -j"$(nproc)" --target korvoudf xpath
"$top/scripts/install-udf.sh" "$top/build/udf"
if [ -n "$fuzz" ]; then
  # The shipped templates and definitions, which the targets take as seeds, come with the content.
  cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDILERIX_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$top/build-fuzz" -j"$(nproc)" --target fuzz_targets content
elif [ -n "$sanitize" ]; then
  # The engine's folder keeps the libraries of the normal build: a server process without the
  # sanitizer runtime cannot load sanitized ones. The tests of build-asan check its own copies.
  . "$top/scripts/sanitizers.sh"
  cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDILERIX_SANITIZE=ON >/dev/null
  cmake --build "$top/build-asan" -j"$(nproc)"
else
  cmake --build "$top/build" -j"$(nproc)"
fi
