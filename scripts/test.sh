#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize: in build-asan/, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails its test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=
case "${1-}" in
  --sanitize) sanitize=1 ;;
  "") ;;
  *) echo "usage: test.sh [--sanitize]" >&2; exit 2 ;;
esac
if [ -n "$sanitize" ]; then
  "$top/scripts/build.sh" --sanitize
  . "$top/scripts/sanitizers.sh"
  cd "$top/build-asan"
else
  "$top/scripts/build.sh"
  cd "$top/build"
fi

# The tests over TCP get a private Firebird server of their own for this run
# (scripts/test-server.sh); it is stopped however the run ends.
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/dilerix-test-server.XXXXXX")
trap '"$top/scripts/test-server.sh" stop "$server_dir"' EXIT
server_env=$("$top/scripts/test-server.sh" start "$server_dir")
eval "$server_env"

QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
