#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its contents and conffiles, then
# unpacks it into a temporary directory and runs the unpacked binary on the
# fixture trees with a temporary configuration and a free port.
# Usage: package.sh BUILD_DIR FREE_PORT VERSION
source "$(dirname "$0")/lib.sh"
need cpack dpkg-deb dpkg-shlibdeps curl
build=$(realpath "$1")
version=$3
[ -f "$build/CPackConfig.cmake" ] || fail "no CPack configuration in $build"

(cd "$PEER_TMP" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$PEER_TMP/pkg" >cpack.log 2>&1) ||
  { cat "$PEER_TMP/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$PEER_TMP"/pkg/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no .deb"
echo "built $(basename "$deb")"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c"
for path in ./usr/bin/telvorn ./lib/systemd/system/telvorn.service \
  ./etc/quenda-exporter/telvorn.yaml ./var/log/quenda-exporter/ \
  ./usr/share/doc/telvorn/README.md ./usr/share/doc/telvorn/docs/metrics.md; do
  awk '{print $NF}' <<<"$listing" | grep -qxF "$path" || { echo "$listing" >&2; fail "the package lacks $path"; }
done
grep -E '^-rwx.* \./usr/bin/telvorn$' <<<"$listing" >/dev/null || fail "/usr/bin/telvorn is not executable"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -e "$deb" "$PEER_TMP/control" || fail "dpkg-deb -e"
grep -qxF /etc/quenda-exporter/telvorn.yaml "$PEER_TMP/control/conffiles" ||
  fail "the configuration is not a conffile"
echo "contents: binary, unit, conffile, log directory"

dpkg-deb -x "$deb" "$PEER_TMP/root" || fail "dpkg-deb -x"
peer_init "$PEER_TMP/root/usr/bin/telvorn" "$2"
start_telvorn
body=$(curl -fsS --max-time 10 "http://127.0.0.1:$TELVORN_PORT/metrics") || fail "scrape of the unpacked binary"
grep -qx 'node_nfsd_reply_cache_misses_total 4573' <<<"$body" || fail "the unpacked binary's scrape lacks the fixture values"
curl -fsS "http://127.0.0.1:$TELVORN_PORT/" | grep -qF "Version: $version" || fail "landing page version"
echo "the unpacked binary serves the fixture trees ($(grep -c '^node_' <<<"$body") samples)"
