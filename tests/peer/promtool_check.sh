#!/usr/bin/env bash
# Runs one scrape through `promtool check metrics`. A parse error fails; lint
# remarks (exit 3) are printed, and fail only with --strict, since metric
# names are fixed and some predate the lint rules.
set -uo pipefail
scrape=$1
strict=${2:-}
out=$("$scrape") || { echo "scrape failed"; exit 1; }
[ -n "$out" ] || { echo "empty scrape"; exit 1; }
remarks=$(printf '%s\n' "$out" | promtool check metrics 2>&1)
rc=$?
[ -n "$remarks" ] && printf 'promtool: %s\n' "$remarks"
case $rc in
  0) echo "promtool: no remarks"; exit 0 ;;
  3) [ "$strict" = --strict ] && exit 1; exit 0 ;;
  *) exit 1 ;;
esac
