#!/usr/bin/env bash
# A private PostgreSQL server for tests: a cluster in DIR, reachable only through a unix
# socket in DIR (no TCP port), run as an unprivileged user when the caller is root.
#   private_postgres.sh start DIR     prints the connection URI on standard output
#   private_postgres.sh restart DIR   stops and starts it again (same data, same URI)
#   private_postgres.sh stop DIR
#   private_postgres.sh psql DIR SQL  runs one statement, rows on standard output (unaligned);
#                                     without SQL, reads statements on standard input
#   private_postgres.sh dump DIR      every row of the database (pg_dump --data-only)
# Exits 77 when the server programs (Debian's postgresql-15) are not installed.
set -euo pipefail
cmd=${1:?start|restart|stop|psql}
dir=${2:?a directory}

bin=""
for candidate in /usr/lib/postgresql/*/bin; do
  if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then bin=$candidate; fi
done
if [ -z "$bin" ]; then
  echo "PostgreSQL server programs not found (install postgresql-15: bash scripts/install-deps.sh --with-test-tools)" >&2
  exit 77
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}
owner=$(if [ "$(id -u)" -eq 0 ]; then echo nobody; else id -un; fi)
uri="postgresql:///postgres?host=$dir/sock&user=$owner"

start_server() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir/sock' -c fsync=off -c max_connections=60" \
    start >/dev/null
}

case "$cmd" in
  start)
    mkdir -p "$dir/sock"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$dir" "$dir/sock"; fi
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U "$owner" --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    start_server
    echo "$uri"
    ;;
  restart)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    start_server
    ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null; fi
    ;;
  psql)
    if [ $# -ge 3 ]; then
      as_owner "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 "$uri" -c "$3"
    else
      exec setpriv --reuid="$(id -u "$owner")" --regid="$(id -g "$owner")" --clear-groups -- \
        "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 "$uri"
    fi
    ;;
  dump)
    # Without the random \restrict guard lines of newer pg_dump releases, so dumps compare.
    as_owner "$bin/pg_dump" --data-only "$uri" | grep -v -E '^\\(un)?restrict '
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
