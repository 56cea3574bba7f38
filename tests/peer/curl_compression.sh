#!/usr/bin/env bash
# curl as a client of the metrics path's compression: gzip through
# --compressed, zstd decoded by the zstd tool, and gzip refused with q=0
# giving the plain body without Content-Encoding. Each decoded body must be the
# uncompressed exposition.
# Usage: curl_compression.sh TELVORN FREE_PORT
source "$(dirname "$0")/lib.sh"
need curl zstd
peer_init "$1" "$2"
start_telvorn
url=http://127.0.0.1:$TELVORN_PORT/metrics

# The plain body, to compare with. Collectors that read the clock change
# between scrapes, so compare the fixture-backed families only.
stable() { grep -vE '^(# (HELP|TYPE) )?node_(time|timex|ntp)_'; }
curl -fsS -o "$PEER_TMP/plain" -H 'Accept-Encoding: identity' "$url" || fail "plain scrape"
grep -q '^node_nfsd_reply_cache_misses_total 4573$' "$PEER_TMP/plain" || fail "plain scrape lacks the fixture values"
stable <"$PEER_TMP/plain" >"$PEER_TMP/plain.stable"

check_same() {
  stable <"$1" | cmp -s - "$PEER_TMP/plain.stable" || {
    diff <(stable <"$1") "$PEER_TMP/plain.stable" | head >&2
    fail "$2: decoded body differs from the plain one"
  }
}
header() { grep -i "^$1:" "$PEER_TMP/headers" | tr -d '\r' | sed -E 's/^[^:]*: *//'; }

# gzip: curl asks for it and decodes.
curl -fsS --compressed -D "$PEER_TMP/headers" -o "$PEER_TMP/gzip" "$url" || fail "gzip scrape"
[ "$(header Content-Encoding)" = gzip ] || fail "--compressed: Content-Encoding '$(header Content-Encoding)'"
check_same "$PEER_TMP/gzip" "--compressed"
echo "gzip: Content-Encoding gzip, decoded by curl"

# zstd: raw bytes, decoded by the zstd tool.
curl -fsS -H 'Accept-Encoding: zstd' -D "$PEER_TMP/headers" -o "$PEER_TMP/zst" "$url" || fail "zstd scrape"
[ "$(header Content-Encoding)" = zstd ] || fail "zstd: Content-Encoding '$(header Content-Encoding)'"
zstd -q -d -c "$PEER_TMP/zst" >"$PEER_TMP/zst.out" || fail "the zstd tool cannot decode the body"
check_same "$PEER_TMP/zst.out" "zstd"
echo "zstd: Content-Encoding zstd, decoded by the zstd tool"

# gzip refused: the plain body, and no Content-Encoding at all.
curl -fsS -H 'Accept-Encoding: gzip;q=0' -D "$PEER_TMP/headers" -o "$PEER_TMP/refused" "$url" ||
  fail "gzip;q=0 scrape"
grep -qi '^Content-Encoding:' "$PEER_TMP/headers" && fail "gzip;q=0 still has $(header Content-Encoding)"
check_same "$PEER_TMP/refused" "gzip;q=0"
echo "gzip;q=0: uncompressed, no Content-Encoding"
