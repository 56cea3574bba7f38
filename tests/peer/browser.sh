#!/usr/bin/env bash
# A real browser (headless Chromium) loads telvorn's landing page through a
# socat proxy that records every request: the rendered page holds the name,
# the two links and the version, following "Metrics" reaches the exposition,
# and the favicon is requested and served.
# Usage: browser.sh TELVORN FREE_PORT VERSION
source "$(dirname "$0")/lib.sh"
need chromium socat curl
peer_init "$1" "$2"
version=$3

start_telvorn
proxy_port=$(free_port)
spawn "$PEER_TMP/exchange.log" socat -v "TCP-LISTEN:$proxy_port,bind=127.0.0.1,reuseaddr,fork" \
  "TCP:127.0.0.1:$TELVORN_PORT"
wait_http "http://127.0.0.1:$proxy_port/healthz" 10 "$PEER_PID" || fail "proxy did not start"
base=http://127.0.0.1:$proxy_port

# Renders URL and prints the resulting document; a fresh profile each time.
n=0
dump_dom() {
  n=$((n + 1))
  SPAWN_ERR=$PEER_TMP/chromium-$n.err spawn "$PEER_TMP/dom-$n.html" chromium --headless \
    --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$PEER_TMP/profile-$n" \
    --virtual-time-budget=3000 --dump-dom "$1"
  wait_exit "$PEER_PID" 90 || { cat "$PEER_TMP/chromium-$n.err" >&2; fail "chromium failed on $1"; }
  DOM=$(cat "$PEER_TMP/dom-$n.html")
}

dump_dom "$base/"
for want in '<title>telvorn</title>' '<h1>telvorn</h1>' '>Metrics</a>' '>Health Check</a>' \
  "Version: $version"; do
  grep -qF "$want" <<<"$DOM" || { echo "$DOM" >&2; fail "the rendered page lacks $want"; }
done
echo "landing page: name, links and version rendered"

# Follow the link labelled "Metrics" as the page has it.
href=$(grep -oE '<a href="[^"]*">Metrics</a>' <<<"$DOM" | sed -E 's/<a href="([^"]*)".*/\1/')
[ "$href" = /metrics ] || fail "the Metrics link points at '$href'"
grep -qF 'href="/healthz">Health Check</a>' <<<"$DOM" || fail "no Health Check link to /healthz"
dump_dom "$base$href"
for want in '# TYPE node_nfsd_reply_cache_misses_total counter' \
  'node_nfsd_reply_cache_misses_total 4573'; do
  grep -qF "$want" <<<"$DOM" || fail "the Metrics page lacks $want"
done
echo "the Metrics link reaches the exposition"

# The recorded exchange: the browser asked for the icon and got it.
exchange=$PEER_TMP/exchange.log
favicons=$(grep -cE '^GET /favicon.ico HTTP' "$exchange")
((favicons >= 1)) || { grep -E '^GET ' "$exchange" >&2; fail "the favicon was never requested"; }
grep -qF 'Content-Type: image/x-icon' "$exchange" || fail "the favicon was not served"
echo "favicon requested $favicons time(s) and served as image/x-icon"
