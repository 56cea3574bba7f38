#pragma once

#include <string>
#include <string_view>

#include "expo/proto_format.h"

namespace telvorn::expo {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

struct Negotiated {
  Format format = Format::kText;
  std::string escaping = "underscores";

  // The exact Content-Type of the answer, escaping parameter included.
  std::string ContentType() const;
};

// The output format for an Accept header: entries by quality, highest first,
// a specific type before a wildcard; the first that names a known format
// wins, else the text form. An "escaping" parameter with a known scheme on
// any entry looked at up to the match replaces the default.
Negotiated NegotiateFormat(std::string_view accept);

enum class Coding { kIdentity, kGzip, kZstd };

// The content coding for an Accept-Encoding header (the values of all its
// lines joined by ","): among identity, gzip and zstd in that order, the
// entry of highest quality naming an offer or "*" wins, the earlier offer on
// equal quality. No header gives identity; a best quality of 0 gives
// identity too (sent without Content-Encoding).
Coding NegotiateCoding(std::string_view accept_encoding);

}  // namespace telvorn::expo
