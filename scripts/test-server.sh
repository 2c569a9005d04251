#!/usr/bin/env bash
# A private Firebird server for the tests that go over TCP, run by the current user.
#
#   test-server.sh start DIR   makes DIR the server's own root (configuration, security database with
#                              a fresh administrator password), starts the server on 127.0.0.1 and a
#                              free port of its own, and prints the shell lines that tell the tests
#                              where it is (DILERIX_TEST_SERVER, DILERIX_TEST_SERVER_PASSWORD);
#   test-server.sh stop DIR    stops that server and removes DIR;
#   test-server.sh kill DIR    ends that server at once (SIGKILL), as a crash would, keeping DIR;
#   test-server.sh restart DIR starts it again on the same port with the same password.
#
# Nothing of the machine's own Firebird set-up is touched, and a server the machine runs for
# workstations keeps running beside it.
set -euo pipefail

cmd=${1:?usage: test-server.sh start|stop|kill|restart DIR}
dir=${2:?usage: test-server.sh start|stop|kill|restart DIR}

fblib=$(dirname "$(dpkg -L firebird3.0-server-core 2>/dev/null | grep -m1 '/plugins$')" 2>/dev/null || true)
[ -d "$fblib/plugins" ] || fblib=/usr/lib/x86_64-linux-gnu/firebird/3.0

server_binary() {
  # The machine's server when it is installed, otherwise the copy that setup.sh unpacked.
  local b
  for b in /usr/sbin/firebird /usr/local/lib/dilerix/firebird-server/usr/sbin/firebird; do
    [ -x "$b" ] && { echo "$b"; return; }
  done
  echo "test-server.sh: нет программы сервера Firebird; запустите scripts/setup.sh" >&2
  exit 1
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts the server of DIR and waits until it listens on its port; false when it does not.
run_server() {
  local port=$1
  # A lock folder of its own: a stuck program elsewhere on the machine cannot stall this server,
  # nor a stale lock file left by another one bring it down.
  mkdir -p "$dir/lock"
  FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "$binary" </dev/null >>"$dir/server.log" 2>&1 &
  echo $! >"$dir/server.pid"
  for _ in $(seq 75); do
    listening "$port" && return 0
    kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
    sleep 0.2
  done
  listening "$port"
}

kill_server() {
  [ -f "$dir/server.pid" ] || return 0
  local pid
  pid=$(cat "$dir/server.pid")
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}

stop_server() {
  [ -d "$dir" ] || return 0
  if [ -f "$dir/server.pid" ]; then
    local pid
    pid=$(cat "$dir/server.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

case "$cmd" in
  stop)
    stop_server
    ;;
  kill)
    kill_server
    ;;
  restart)
    binary=$(server_binary)
    kill_server
    port=$(sed -n 's/^RemoteServicePort = //p' "$dir/firebird.conf")
    if ! run_server "$port"; then
      echo "test-server.sh: сервер Firebird не запустился" >&2
      tail -n 20 "$dir/server.log" >&2 || true
      exit 1
    fi
    ;;
  start)
    binary=$(server_binary)
    mkdir -p "$dir"
    chmod 0700 "$dir"
    for f in plugins UDF firebird.msg; do ln -sfn "$fblib/$f" "$dir/$f"; done
    cp -L "$fblib/plugins.conf" "$dir/plugins.conf"
    # The character sets' module must be a file of this root: reached through a link to the
    # machine's copy, the engine loads it but finds none of its character sets.
    mkdir -p "$dir/intl"
    cp -L "$fblib"/intl/* "$dir/intl/"

    port=
    for _ in $(seq 100); do
      p=$((20000 + RANDOM % 20000))
      listening "$p" || { port=$p; break; }
    done
    [ -n "$port" ] || { echo "test-server.sh: не найден свободный порт" >&2; exit 1; }

    # The engine settings of scripts/configure-firebird.sh, so that tests and benchmarks over TCP
    # run the engine as the program's own does.
    cat >"$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = SuperClassic
UdfAccess = Restrict UDF
BugcheckAbort = 1
SecurityDatabase = $dir/security3.fdb
EOF
    printf 'security.db = %s/security3.fdb\n' "$dir" >"$dir/databases.conf"

    password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
    # The security database, with the administrator only; the engine's user manager makes
    # its tables on first use.
    if ! printf "create database '%s/security3.fdb';\ncreate user SYSDBA password '%s' using plugin Srp;\ncommit;\n" \
        "$dir" "$password" | FIREBIRD=$dir isql-fb -q -user SYSDBA >"$dir/setup.log" 2>&1; then
      cat "$dir/setup.log" >&2
      exit 1
    fi

    if ! run_server "$port"; then
      echo "test-server.sh: сервер Firebird не запустился" >&2
      cat "$dir/server.log" >&2 || true
      stop_server
      exit 1
    fi
    echo "export DILERIX_TEST_SERVER=127.0.0.1/$port"
    echo "export DILERIX_TEST_SERVER_PASSWORD=$password"
    ;;
  *)
    echo "usage: test-server.sh start|stop|kill|restart DIR" >&2
    exit 2
    ;;
esac
