/*
 * Picks the response format and content coding from request headers. ParseAccept splits Accept
 * into media ranges with their quality and parameters, ordered for NegotiateFormat to try first to
 * last; NegotiateCoding parses Accept-Encoding itself and scores three fixed offers. Parsed
 * entries are views into the header strings, so they live only within a call, while Negotiated
 * copies its escaping out.
 */
#include "expo/negotiate.h"

#include <algorithm>
#include <vector>

#include "utils/parse.h"

namespace telvorn::expo {

namespace {

struct Param {
  std::string_view key;
  std::string_view value;
};

struct AcceptEntry {
  std::string_view type;
  std::string_view subtype;
  double q = 1.0;
  std::vector<Param> params;

  std::string_view Get(std::string_view key) const {
    for (const Param& p : params) {
      if (p.key == key) return p.value;
    }
    return {};
  }
};

std::string_view Unquote(std::string_view v) {
  // Only a value quoted at both ends loses its quotes; a lone '"' stays.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Content codings are case-insensitive tokens.
bool EqualFold(std::string_view a, std::string_view b) {
  // The four-iterator form also requires equal lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// Splits `s` at `sep`, calling fn on each trimmed non-empty piece.
template <typename Fn>
void Split(std::string_view s, char sep, Fn&& fn) {
  while (true) {
    const size_t pos = s.find(sep);
    // With no separator left, substr takes the rest; empty pieces are skipped, so "a,,b" yields
    // "a" and "b".
    const std::string_view piece = TrimSpace(s.substr(0, pos));
    if (!piece.empty()) fn(piece);
    if (pos == std::string_view::npos) return;
    s.remove_prefix(pos + 1);
  }
}

std::vector<AcceptEntry> ParseAccept(std::string_view header) {
  std::vector<AcceptEntry> entries;
  Split(header, ',', [&](std::string_view part) {
    AcceptEntry e;
    bool first = true;
    bool valid = true;
    Split(part, ';', [&](std::string_view item) {
      if (first) {
        first = false;
        const size_t slash = item.find('/');
        if (slash == std::string_view::npos) {
          // A bare "*" stands for "*/*".
          e.type = item;
          e.subtype = "*";
        } else {
          e.type = TrimSpace(item.substr(0, slash));
          e.subtype = TrimSpace(item.substr(slash + 1));
        }
        return;
      }
      const size_t eq = item.find('=');
      // A parameter without '=' is ignored, not an error.
      if (eq == std::string_view::npos) return;
      const Param p{TrimSpace(item.substr(0, eq)), Unquote(TrimSpace(item.substr(eq + 1)))};
      if (p.key == "q") {
        const auto q = ParseDouble(p.value);
        if (q) e.q = *q;
        else valid = false;
        return;
      }
      e.params.push_back(p);
    });
    // first stays true only when every piece was empty, as in a part ";;", which then gives no
    // entry.
    if (valid && !first) entries.push_back(std::move(e));
  });
  std::stable_sort(entries.begin(), entries.end(), [](const AcceptEntry& a, const AcceptEntry& b) {
    if (a.q != b.q) return a.q > b.q;
    const int wa = (a.type == "*") * 2 + (a.subtype == "*");
    const int wb = (b.type == "*") * 2 + (b.subtype == "*");
    return wa < wb;
  });
  return entries;
}

bool KnownEscaping(std::string_view v) {
  return v == "allow-utf-8" || v == "underscores" || v == "dots" || v == "values";
}

}  // namespace

std::string Negotiated::ContentType() const {
  std::string t;
  switch (format) {
    case Format::kText:
      t = "text/plain; version=0.0.4; charset=utf-8";
      break;
    case Format::kProtoDelimited:
      t = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
      break;
    case Format::kProtoText:
      t = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
      break;
    case Format::kProtoCompactText:
      t = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text";
      break;
  }
  t += "; escaping=";
  t += escaping;
  return t;
}

Negotiated NegotiateFormat(std::string_view accept) {
  Negotiated n;
  for (const AcceptEntry& e : ParseAccept(accept)) {
    // Checked before the format test, so the matching entry's own escaping applies, and a later
    // visited entry overrides an earlier one.
    if (const auto esc = e.Get("escaping"); KnownEscaping(esc)) n.escaping = esc;
    if (e.type == "application" && e.subtype == "vnd.google.protobuf" &&
        e.Get("proto") == "io.prometheus.client.MetricFamily") {
      const auto enc = e.Get("encoding");
      if (enc == "delimited") {
        n.format = Format::kProtoDelimited;
        return n;
      }
      if (enc == "text") {
        n.format = Format::kProtoText;
        return n;
      }
      if (enc == "compact-text") {
        n.format = Format::kProtoCompactText;
        return n;
      }
    }
    if (e.type == "text" && e.subtype == "plain") {
      const auto ver = e.Get("version");
      // Other text versions are skipped and the search goes on.
      if (ver.empty() || ver == "0.0.4") {
        n.format = Format::kText;
        return n;
      }
    }
  }
  // When no entry matches, including a header of only wildcards, the text default stays.
  return n;
}

Coding NegotiateCoding(std::string_view accept_encoding) {
  struct CodingEntry {
    std::string_view value;
    double q;
  };
  std::vector<CodingEntry> entries;
  Split(accept_encoding, ',', [&](std::string_view part) {
    CodingEntry s{TrimSpace(part.substr(0, part.find(';'))), 1.0};
    const size_t semi = part.find(';');
    if (semi != std::string_view::npos) {
      const std::string_view param = TrimSpace(part.substr(semi + 1));
      const size_t eq = param.find('=');
      // Only a single q parameter is accepted; any other parameter, or a q that does not parse,
      // drops the entry.
      if (eq == std::string_view::npos || TrimSpace(param.substr(0, eq)) != "q") return;
      const auto q = ParseDouble(TrimSpace(param.substr(eq + 1)));
      if (!q) return;
      s.q = *q;
    }
    entries.push_back(s);
  });
  static constexpr std::pair<std::string_view, Coding> kOffers[] = {
      {"identity", Coding::kIdentity}, {"gzip", Coding::kGzip}, {"zstd", Coding::kZstd}};
  Coding best = Coding::kIdentity;
  double best_q = -1.0;
  for (const auto& [name, coding] : kOffers) {
    for (const CodingEntry& s : entries) {
      // Strict > keeps the first winner on ties, so the earlier offer wins: "*" alone gives
      // identity, and "gzip;q=0.8, zstd" gives zstd at 1.0 over gzip at 0.8.
      if (s.q > best_q && (s.value == "*" || EqualFold(s.value, name))) {
        best_q = s.q;
        best = coding;
      }
    }
  }
  // An empty header leaves best_q at -1 and best at identity; a best quality of 0 also gives
  // identity.
  return best_q == 0 ? Coding::kIdentity : best;
}

}  // namespace telvorn::expo
