/*
 * Turns a gathered result into an HTTP answer: any error yields a plain-text 500; otherwise the
 * Accept header picks how the families are encoded and Accept-Encoding picks an optional
 * compression of that body.
 */
#include "expo/handler.h"

#include "expo/compress.h"
#include "expo/negotiate.h"
#include "expo/proto_format.h"
#include "expo/text_format.h"

namespace telvorn::expo {

namespace {

HttpAnswer ErrorAnswer(std::string text) {
  HttpAnswer a;
  a.status = 500;
  a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Error answers are never compressed, whatever Accept-Encoding asked for.
  a.body = "An error has occurred while serving metrics:\n\n" + std::move(text) + "\n";
  return a;
}

}  // namespace

HttpAnswer Answer(const Gathered& gathered, std::string_view accept,
                  std::string_view accept_encoding) {
  // Checked before negotiating, so no family is encoded when any sample failed.
  if (!gathered.errors.empty()) return ErrorAnswer(JoinErrors(gathered.errors));

  const Negotiated neg = NegotiateFormat(accept);
  HttpAnswer a;
  switch (neg.format) {
    case Format::kText: WriteText(a.body, gathered.families); break;
    case Format::kProtoDelimited:
      WriteProto(a.body, gathered.families, ProtoEncoding::kDelimited);
      break;
    case Format::kProtoText: WriteProto(a.body, gathered.families, ProtoEncoding::kText); break;
    case Format::kProtoCompactText:
      WriteProto(a.body, gathered.families, ProtoEncoding::kCompactText);
      break;
  }
  a.headers.emplace_back("Content-Type", neg.ContentType());

  const Coding coding = NegotiateCoding(accept_encoding);
  if (coding == Coding::kIdentity) return a;
  auto packed = coding == Coding::kGzip ? Gzip(a.body) : Zstd(a.body);
  // A compression failure discards the encoded body and answers 500 instead; Content-Encoding is
  // added only after success.
  if (!packed) return ErrorAnswer(packed.error().message());
  a.body = std::move(*packed);
  a.headers.emplace_back("Content-Encoding", coding == Coding::kGzip ? "gzip" : "zstd");
  return a;
}

HttpAnswer ServeMetrics(const MetricsRegistry& registry, std::string_view accept,
                        std::string_view accept_encoding) {
  // Collectors run on the calling thread before anything is encoded.
  return Answer(registry.Gather(), accept, accept_encoding);
}

}  // namespace telvorn::expo
