#!/usr/bin/env bash
# Puts the server function libraries into the engine's UDF folder under both names:
# the Linux one and the one that databases declare ("korvoudf.dll", "xpath.dll").
set -euo pipefail
src=${1:?usage: install-udf.sh BUILD_UDF_FOLDER}
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
udfdir=$(dirname "$(dpkg -L firebird3.0-server-core | grep -m1 '/UDF/')" 2>/dev/null || true)
[ -d "$udfdir" ] || udfdir=/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF
for lib in korvoudf xpath; do
  for name in "$lib.so" "$lib.dll"; do
    # Write beside and rename: a running engine keeps its mapping of the old file intact.
    install -m 0755 "$src/$lib.so" "$udfdir/.$name.new"
    mv -f "$udfdir/.$name.new" "$udfdir/$name"
  done
done
