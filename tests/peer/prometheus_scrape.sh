#!/usr/bin/env bash
# A real Prometheus server scrapes telvorn on the fixture trees every second,
# through a socat proxy that records the HTTP exchange; then its query API must
# return our values. Mode "text" leaves Prometheus as it is (text format);
# "proto" enables native histograms, which makes it ask for delimited protocol
# buffers, and the recorded exchange must show that request and answer.
# Usage: prometheus_scrape.sh TELVORN FREE_PORT text|proto
source "$(dirname "$0")/lib.sh"
need prometheus socat curl jq
peer_init "$1" "$2"
mode=$3

start_telvorn

# The recording proxy, in front of telvorn.
proxy_port=$(free_port)
spawn "$PEER_TMP/exchange.log" socat -v "TCP-LISTEN:$proxy_port,bind=127.0.0.1,reuseaddr,fork" \
  "TCP:127.0.0.1:$TELVORN_PORT"
wait_http "http://127.0.0.1:$proxy_port/healthz" 10 "$PEER_PID" || fail "proxy did not start"

cat >"$PEER_TMP/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: telvorn
    static_configs:
      - targets: ['127.0.0.1:$proxy_port']
CONF
features=()
[ "$mode" = proto ] && features=(--enable-feature=native-histograms)
for attempt in 1 2 3; do
  prom_port=$(free_port)
  spawn "$PEER_TMP/prometheus-$attempt.log" prometheus --config.file="$PEER_TMP/prometheus.yml" \
    --storage.tsdb.path="$PEER_TMP/data-$attempt" --web.listen-address="127.0.0.1:$prom_port" \
    "${features[@]}"
  wait_http "http://127.0.0.1:$prom_port/-/ready" 30 "$PEER_PID" && break
  cat "$PEER_TMP/prometheus-$attempt.log" >&2
  ((attempt == 3)) && fail "prometheus did not start"
done
api=http://127.0.0.1:$prom_port/api/v1/query

# Results of an instant query as `name{labels} value`, without the target's
# own labels, sorted.
query() {
  curl -fsS --max-time 5 --data-urlencode "query=$1" "$api" |
    jq -r '.data.result[] |
      ([.metric | to_entries[] | select(.key != "__name__" and .key != "instance" and .key != "job")]
        | sort_by(.key) | map("\(.key)=\(.value | @json)") | join(",")) as $l
      | .metric.__name__ + (if $l == "" then "" else "{" + $l + "}" end) + " " + .value[1]' |
    normalise_values
}

# A few successful scrapes.
end=$((SECONDS + 30))
until [ "$(query 'sum_over_time(up{job="telvorn"}[1m])' | awk '{print $NF}')" -ge 3 ] 2>/dev/null; do
  ((SECONDS < end)) || { cat "$PEER_TMP"/prometheus-*.log >&2; fail "fewer than 3 successful scrapes in 30s"; }
  sleep 0.5
done

[ "$(query 'up{job="telvorn"}')" = "up 1" ] || fail "up is not 1: $(query 'up')"

# A counter without labels, a labelled gauge, and a family of many series:
# every series and value as in the golden exposition.
for family in node_nfsd_reply_cache_misses_total node_ipvs_backend_weight node_nfs_requests_total; do
  want=$(golden_family "$family")
  [ -n "$want" ] || fail "$family is not in the golden files"
  got=$(query "$family{job=\"telvorn\"}")
  if [ "$want" != "$got" ]; then
    diff <(echo "$want") <(echo "$got") >&2
    fail "$family differs from the golden exposition"
  fi
  echo "$family: $(echo "$got" | wc -l) series as in the golden exposition"
done

# What went over the wire.
exchange=$PEER_TMP/exchange.log
if [ "$mode" = proto ]; then
  grep -qi '^Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited' "$exchange" ||
    fail "prometheus did not ask for delimited protocol buffers: $(grep -i '^Accept:' "$exchange" | head -1)"
  want_type='application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited'
else
  want_type='text/plain; version=0.0.4; charset=utf-8'
fi
echo "prometheus asked with: $(grep -i '^Accept:' "$exchange" | grep -vF 'Accept: */*' | sed 's/\\r$//' | sort -u)"
grep -qiF "Content-Type: $want_type" "$exchange" ||
  fail "no answer with Content-Type $want_type: $(grep -i '^Content-Type:' "$exchange" | sort | uniq -c)"
echo "scrapes answered with Content-Type: $want_type"
