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
# The embedded engine of the build and of every test (and the private server, which shares their
# database files) takes its machine-wide locks in a folder of this run's own, so that a program
# stuck elsewhere on the machine cannot stall the run, nor a stuck test anything else; the folder
# goes with the run.
lock_dir=$(mktemp -d "${TMPDIR:-/tmp}/dilerix-test-lock.XXXXXX")
trap 'rm -rf "$lock_dir"' EXIT
export FIREBIRD_LOCK=$lock_dir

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
trap '"$top/scripts/test-server.sh" stop "$server_dir"; rm -rf "$lock_dir"' EXIT
server_env=$("$top/scripts/test-server.sh" start "$server_dir")
eval "$server_env"

QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
