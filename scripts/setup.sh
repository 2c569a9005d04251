#!/usr/bin/env bash
# Prepares a Debian 12 machine for building, running and testing the program.
# Safe to run again: every step checks before it changes anything.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo --preserve-env=SKIP_UDF_INSTALL "$0" "$@"
  fi
  echo "setup.sh: нужны права root (или sudo)" >&2
  exit 1
fi

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n libgl-dev
  firebird3.0-server-core firebird3.0-utils firebird-dev
  libxml2-dev libxslt1-dev libcurl4-openssl-dev libzip-dev libssl-dev libx11-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-xkb-utils imagemagick fonts-dejavu-core poppler-utils
  adwaita-icon-theme
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Debian's server package asks nothing without a terminal, but do not let it start a service
  # we do not use: the program opens local databases through the embedded engine.
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/configure-firebird.sh"

# The tests run a private Firebird server of their own (scripts/test-server.sh). Its program comes
# from Debian's server package, unpacked into a folder of ours instead of installed: the package
# would start a system service and make the engines' lock folder /tmp/firebird its own, which bars
# other users' embedded engines. A machine set up as a server (setup-server.sh) has the program already.
fbserver=/usr/local/lib/dilerix/firebird-server
fbversion=$(dpkg-query -W -f='${Version}' firebird3.0-server-core)
if [ ! -x /usr/sbin/firebird ] && [ "$(cat "$fbserver/version" 2>/dev/null || true)" != "$fbversion" ]; then
  tmp=$(mktemp -d)
  chmod 0755 "$tmp"
  (cd "$tmp" && apt-get download -qq "firebird3.0-server=$fbversion" 2>/dev/null ||
     { apt-get update -qq && apt-get download -qq "firebird3.0-server=$fbversion"; })
  rm -rf "$fbserver"
  mkdir -p "$fbserver"
  dpkg-deb -x "$tmp"/firebird3.0-server_*.deb "$fbserver"
  echo "$fbversion" >"$fbserver/version"
  rm -rf "$tmp"
fi
