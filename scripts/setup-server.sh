#!/usr/bin/env bash
# Makes this machine the database server of several workstations:
#   scripts/setup-server.sh [--host NAME] [--database FILE] [PASSWORD]
#
# Builds the program (for its function libraries and its template database), installs the Firebird 3
# server and our two function libraries, sets the server administrator's (SYSDBA) password, puts a
# working database where the server keeps its databases (unless one is there already), opens the
# server to the network and prints what goes into each workstation's "connect.ini" and
# "databases.txt".
#
# The password is the last argument, or DILERIX_SERVER_PASSWORD, or asked for at the terminal. The
# well-known default password is refused: this server listens beyond this machine.
# Safe to run again: it changes only what differs (the password is set anew each time).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=
database=/var/lib/firebird/3.0/data/dilerix.gdb
password=${DILERIX_SERVER_PASSWORD:-}
built=

while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=${2:?--host NAME}; shift 2 ;;
    --database) database=${2:?--database FILE}; shift 2 ;;
    --built) built=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "setup-server.sh: неизвестный параметр $1" >&2; exit 2 ;;
    *) password=$1; shift ;;
  esac
done

if [ -z "$password" ]; then
  if [ -t 0 ]; then
    read -r -s -p "Пароль администратора сервера (SYSDBA): " password; echo
    read -r -s -p "Ещё раз: " again; echo
    [ "$password" = "$again" ] || { echo "setup-server.sh: пароли не совпадают" >&2; exit 1; }
  else
    echo "setup-server.sh: укажите пароль администратора сервера (параметр или DILERIX_SERVER_PASSWORD)" >&2
    exit 1
  fi
fi
if [ -z "$password" ] || [ "${password,,}" = masterkey ]; then
  echo "setup-server.sh: пустой пароль и пароль по умолчанию (masterkey) не годятся для сервера в сети" >&2
  exit 1
fi
case "$password" in
  *[[:space:]]*|*\'*|*\"*|*\\*)
    echo "setup-server.sh: пароль не должен содержать пробелов, кавычек и обратной косой черты" >&2
    exit 1 ;;
esac
case "$database" in
  /*) ;;
  *) echo "setup-server.sh: путь к базе данных должен быть полным: $database" >&2; exit 1 ;;
esac

# The build runs as the user who called the script, so that the build folder stays theirs.
if [ -z "$built" ]; then
  "$top/scripts/build.sh"
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo DILERIX_SERVER_PASSWORD="$password" "$0" --built --database "$database" ${host:+--host "$host"}
fi

template="$top/build/bin/base0/dilerix.gdb"
[ -f "$template" ] || { echo "setup-server.sh: нет шаблона базы данных $template (сборка не удалась?)" >&2; exit 1; }

# The server package: on a fresh install Debian gives SYSDBA a random password and lets the server
# listen on this machine only; both change below.
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q '^install ok installed'; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends firebird3.0-server
fi
"$top/scripts/configure-firebird.sh"
"$top/scripts/install-udf.sh" "$top/build/udf"

conf=/etc/firebird/3.0/firebird.conf
secdb=/var/lib/firebird/3.0/system/security3.fdb
pwfile=/etc/firebird/3.0/SYSDBA.password
[ -f "$secdb" ] || { echo "setup-server.sh: нет базы пользователей сервера $secdb" >&2; exit 1; }

service firebird3.0 stop >/dev/null 2>&1 || true

# The password is set in the server's user database directly, as Debian's own set-up does, and kept
# in Debian's password file too: an upgrade of the package sets the password from that file.
printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$password" |
  isql-fb -q -user SYSDBA "$secdb"
chown firebird:firebird "$secdb"
chmod 0660 "$secdb"
if [ -f "$pwfile" ] && grep -q '^ *ISC_PASSWORD=' "$pwfile"; then
  sed -i -E "s/^ *ISC_PASSWORD=.*/ISC_PASSWORD=\"$password\"/" "$pwfile"
else
  install -m 0600 /dev/null "$pwfile.new"
  printf 'ISC_USER=sysdba\nISC_PASSWORD="%s"\n' "$password" >"$pwfile.new"
  mv -f "$pwfile.new" "$pwfile"
fi
chmod 0600 "$pwfile"

# Only now, with the password set, the server listens on every network interface.
sed -i -E 's/^([[:space:]]*RemoteBindAddress[[:space:]]*=)/#\1/' "$conf"

# The working database, where the server (user "firebird") can read and write it.
if [ ! -e "$database" ]; then
  install -d -o firebird -g firebird -m 0770 "$(dirname "$database")"
  install -o firebird -g firebird -m 0660 "$template" "$database"
fi

# Every engine on this machine keeps its lock files in /tmp/firebird. The server runs as "firebird"
# and must be able to open those that the build and this set-up made as other users.
if [ -d /tmp/firebird ]; then
  chown -R firebird:firebird /tmp/firebird
  chmod -R ug+rwX,o-rwx /tmp/firebird
fi

service firebird3.0 start >/dev/null
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null && break
  sleep 0.2
done

check=$(printf 'select db_version from options;\n' |
  isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$database" 2>&1) || {
  echo "setup-server.sh: сервер не открыл базу данных $database:" >&2
  echo "$check" >&2
  exit 1
}

[ -n "$host" ] || host=$(hostname -I 2>/dev/null | awk '{print $1}')
[ -n "$host" ] || host=$(hostname)

cat <<EOF

Сервер баз данных готов: $host, порт 3050, база данных $database.

На каждом рабочем месте, в папке программы:

  connect.ini:
[CONNECT]
user=SYSDBA
password=$password

  databases.txt (две строки: имя базы и строка подключения):
dilerix@$host
$host:$database

Порт 3050/TCP сервера должен быть открыт для рабочих мест.
В $conf задано BugcheckAbort = 1: библиотеки функций вызываются без смены обработчиков сигналов, строки автомобилей читаются в 20 раз быстрее (что это стоит и как вернуть, сказано в README).
EOF
