#!/usr/bin/env bash
# `systemd-analyze verify` on the packaged unit. Its ExecStart names the
# installed binary, which a build host lacks, so a copy pointing at the built
# binary is verified instead; every other line is as shipped. The tool exits 0
# on an unknown key or a bad value, so any remark it prints fails the test.
# Usage: systemd_verify.sh UNIT TELVORN
source "$(dirname "$0")/lib.sh"
need systemd-analyze
unit=$1
bin=$(realpath "$2")
grep -q '^ExecStart=/usr/bin/telvorn ' "$unit" || fail "ExecStart does not start /usr/bin/telvorn"
sed "s#^ExecStart=/usr/bin/telvorn #ExecStart=$bin #" "$unit" >"$PEER_TMP/telvorn.service"
out=$(cd "$PEER_TMP" && timeout 60 systemd-analyze verify ./telvorn.service 2>&1)
rc=$?
[ -n "$out" ] && echo "$out"
((rc == 0)) || fail "systemd-analyze verify exited with $rc"
[ -z "$out" ] || fail "systemd-analyze verify has remarks"
echo "systemd-analyze verify: no remarks"
