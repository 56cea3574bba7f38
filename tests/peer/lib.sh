# shellcheck shell=bash
# Sourced by the peer scripts: a temporary directory, background processes
# that are stopped by their id on any exit (also on failure), and telvorn
# started on the fixture trees with a temporary configuration and a free port.
# Usage in a script: source lib.sh; then `peer_init TELVORN FREE_PORT`.
set -uo pipefail

PEER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEER_FIXTURES=$PEER_DIR/../fixtures
PEER_GOLDEN=$PEER_DIR/../golden
PEER_TMP=$(mktemp -d "${TMPDIR:-/tmp}/telvorn-peer-XXXXXX")
peer_pids=()   # each started through setsid: its id is also its process group

peer_cleanup() {
  local pid
  for pid in "${peer_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  for pid in "${peer_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$PEER_TMP"
}
trap peer_cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
# CTest reads 77 as "skipped" (SKIP_RETURN_CODE).
skip() { echo "SKIP: $*"; exit 77; }
need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || skip "$t is not installed (scripts/install-deps installs it)"
  done
}

# Starts a command in its own process group, output to the given file
# (standard error too, unless SPAWN_ERR names another). Sets PEER_PID.
spawn() {
  local out=$1
  shift
  setsid "$@" >"$out" 2>"${SPAWN_ERR:-$out}" </dev/null &
  PEER_PID=$!
  peer_pids+=("$PEER_PID")
}

# Waits until URL answers 200, for at most $2 seconds; fails early when the
# process $3 has ended.
wait_http() {
  local url=$1 limit=$2 pid=${3:-}
  local end=$((SECONDS + limit))
  while ((SECONDS < end)); do
    curl -fsS -o /dev/null --max-time 2 "$url" 2>/dev/null && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.2
  done
  return 1
}

peer_init() {
  TELVORN_BIN=$1
  FREE_PORT_BIN=$2
  [ -x "$TELVORN_BIN" ] || fail "no telvorn binary at $TELVORN_BIN"
  export TELVORN_PROCFS=$PEER_FIXTURES/proc TELVORN_SYSFS=$PEER_FIXTURES/sys
}

free_port() { "$FREE_PORT_BIN"; }

# Starts telvorn on the fixture trees at debug level; a port taken between
# choosing and binding is retried. Sets TELVORN_PORT, TELVORN_PID, TELVORN_OUT.
# Optional: the binary to run (default TELVORN_BIN).
start_telvorn() {
  local bin=${1:-$TELVORN_BIN} attempt
  for attempt in 1 2 3; do
    TELVORN_PORT=$(free_port) || fail "no free port"
    local conf=$PEER_TMP/telvorn-$attempt.yaml
    cat >"$conf" <<CONF
address: 127.0.0.1
port: $TELVORN_PORT
log:
  level: debug
  log_path: $PEER_TMP/log-$attempt/telvorn.log
  max_size: 10MB
  max_age: 168h
CONF
    TELVORN_OUT=$PEER_TMP/telvorn-$attempt.out
    spawn "$TELVORN_OUT" "$bin" --config="$conf"
    TELVORN_PID=$PEER_PID
    wait_http "http://127.0.0.1:$TELVORN_PORT/healthz" 15 "$TELVORN_PID" && return 0
    echo "telvorn did not come up on port $TELVORN_PORT (attempt $attempt):" >&2
    cat "$TELVORN_OUT" >&2
  done
  fail "telvorn did not start"
}

# The lines of family $1 in the golden expositions, as `name{labels} value`
# with the value printed to 17 significant digits, sorted. Prometheus stores a
# label with an empty value as no label at all, so those pairs are left out.
golden_family() {
  cat "$PEER_GOLDEN"/*.prom | grep -E "^$1(\{| )" |
    sed -E ':a; s/([{,])[a-zA-Z_][a-zA-Z0-9_]*="",/\1/; ta; s/,[a-zA-Z_][a-zA-Z0-9_]*=""\}/}/; s/\{[a-zA-Z_][a-zA-Z0-9_]*=""\}//' |
    normalise_values
}
normalise_values() {
  awk '{ v = $NF; $NF = ""; sub(/ $/, ""); printf "%s %.17g\n", $0, v }' | sort
}

# Waits at most $2 seconds for the spawned process $1 to end; returns its
# exit status, or fails the test when it is still running.
wait_exit() {
  local pid=$1 end=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < end)) || fail "process $pid still running after $2s"
    sleep 0.2
  done
  wait "$pid"
}
