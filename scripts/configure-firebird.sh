#!/usr/bin/env bash
# Firebird settings the program relies on, written into the engine's firebird.conf:
#  - UdfAccess = Restrict UDF: the schema calls functions from our own server libraries
#    (Debian ships "None", with which every statement on the car tables fails);
#  - ServerMode = SuperClassic: several processes on one machine share a database file
#    through the embedded engine (with "Super" the second process is refused);
#  - BugcheckAbort = 1: the engine no longer sets and resets its handlers of the fatal signals
#    around every call of a function library (17 system calls a call, about 25 µs). The computed
#    price columns of the car tables make some 70 such calls a row: a car row costs 2 ms with the
#    guard and 0.1 ms without it. The guard buys a line in firebird.log and no more: a function
#    that crashes ends the process under either setting. What it costs: an internal consistency
#    error of the engine ("bugcheck") stops the process at once instead of being reported to the
#    caller as an error.
set -euo pipefail

conf=/etc/firebird/3.0/firebird.conf
[ -f "$conf" ] || { echo "configure-firebird.sh: нет $conf" >&2; exit 1; }

set_param() {
  local key=$1 value=$2
  if grep -Eq "^[[:space:]]*${key}[[:space:]]*=[[:space:]]*${value}[[:space:]]*$" "$conf"; then
    return
  fi
  # Comment out any active setting of the key, then append ours.
  sed -i -E "s/^([[:space:]]*${key}[[:space:]]*=)/#\1/" "$conf"
  printf '%s = %s\n' "$key" "$value" >>"$conf"
}

set_param UdfAccess "Restrict UDF"
set_param ServerMode SuperClassic
set_param BugcheckAbort 1
