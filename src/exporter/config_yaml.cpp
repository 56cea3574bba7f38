// The YAML adapter of the configuration readers: yaml-cpp's exceptions stop
// here and come out as error values.
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "exporter/config.h"
#include "exporter/unpack.h"
#include "utils/duration.h"
#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::exporter {

namespace {

// The core-schema tag that an integer scalar may carry explicitly; an untagged plain scalar is
// accepted as well.
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

std::unexpected<Error> DecodeError(const YAML::Node& n, std::string_view what) {
  // yaml-cpp counts lines from zero, so one is added to give the line number an editor shows.
  return Fail(fmt::format("yaml: line {}: {}", n.Mark().line + 1, what), ErrorKind::kParse);
}

std::string_view KindName(const YAML::Node& n) {
  if (n.IsMap()) return "a mapping";
  if (n.IsSequence()) return "a sequence";
  return "a scalar";
}

// A plain (untagged, unquoted) scalar or one tagged with `tag`.
bool PlainOr(const YAML::Node& n, std::string_view tag) {
  // yaml-cpp tags a plain scalar "?" and a quoted one "!", so a quoted "9125" fails here and is
  // rejected where an integer or switch is wanted.
  return n.Tag() == "?" || n.Tag() == tag;
}

Status DecodeText(const YAML::Node& n, std::string_view key, std::string& out) {
  // A key with an empty value clears the field instead of keeping its old value.
  if (n.IsNull()) {
    out.clear();
    return {};
  }
  if (!n.IsScalar()) {
    return DecodeError(n, fmt::format("cannot decode {} into text ({})", KindName(n), key));
  }
  // Any scalar is taken as written, including numbers and booleans.
  out = n.Scalar();
  return {};
}

Status DecodeInt(const YAML::Node& n, std::string_view key, int64_t& out) {
  if (n.IsNull()) {
    out = 0;
    return {};
  }
  if (n.IsScalar() && PlainOr(n, kIntTag)) {
    // A plain scalar that ParseInt64Prefixed rejects falls through to the error below.
    if (const auto v = ParseInt64Prefixed(n.Scalar())) {
      out = *v;
      return {};
    }
  }
  // A scalar is shown quoted and any other node by its kind, e.g. `cannot decode "abc" into an
  // integer (port)`.
  const std::string shown = n.IsScalar() ? Quote(n.Scalar()) : std::string(KindName(n));
  return DecodeError(n, fmt::format("cannot decode {} into an integer ({})", shown, key));
}

// A duration text such as "168h", or a plain integer counting nanoseconds.
Status DecodeDuration(const YAML::Node& n, std::string_view key, std::chrono::nanoseconds& out) {
  if (n.IsNull()) {
    out = std::chrono::nanoseconds(0);
    return {};
  }
  if (!n.IsScalar()) {
    return DecodeError(n, fmt::format("cannot decode {} into a duration ({})", KindName(n), key));
  }
  // The integer reading comes first, so a plain 3600 is 3600 nanoseconds and not a duration text.
  // "168h", or a quoted number, goes on to ParseDuration.
  if (PlainOr(n, kIntTag)) {
    if (const auto v = ParseInt64Prefixed(n.Scalar())) {
      out = std::chrono::nanoseconds(*v);
      return {};
    }
  }
  auto d = ParseDuration(n.Scalar());
  // The duration parser's own message is kept, with the key added after it.
  if (!d) return DecodeError(n, fmt::format("{} ({})", d.error().message(), key));
  out = *d;
  return {};
}

Status DecodeBool(const YAML::Node& n, std::string_view key, bool& out) {
  if (n.IsNull()) {
    out = false;
    return {};
  }
  // Only plain or bool-tagged scalars reach yaml-cpp's bool conversion, so a quoted "true" is an
  // error.
  if (n.IsScalar() && PlainOr(n, "tag:yaml.org,2002:bool")) {
    bool v = false;
    if (YAML::convert<bool>::decode(n, v)) {
      out = v;
      return {};
    }
  }
  const std::string shown = n.IsScalar() ? Quote(n.Scalar()) : std::string(KindName(n));
  return DecodeError(n, fmt::format("cannot decode {} into a switch ({})", shown, key));
}

// Calls `field(key, value)` for each entry of a mapping; a null node has no
// entries. Keys given twice are an error, as silently keeping one of them
// would hide a mistake in the file.
template <typename Fn>
Status ForEachEntry(const YAML::Node& map, std::string_view what, Fn&& field) {
  if (map.IsNull()) return {};
  if (!map.IsMap()) {
    return DecodeError(map, fmt::format("cannot decode {} into {}", KindName(map), what));
  }
  // The set is new on each call, so the nested log mapping checks its duplicates apart from the
  // top level.
  std::set<std::string> seen;
  for (const auto& kv : map) {
    // A mapping or sequence used as a key cannot be compared with field names.
    if (!kv.first.IsScalar()) return DecodeError(kv.first, "mapping key is not a scalar");
    const std::string& key = kv.first.Scalar();
    if (!seen.insert(key).second) {
      return DecodeError(kv.first, fmt::format("mapping key {} already defined", Quote(key)));
    }
    // The first failing field ends the walk and its error is returned. Later entries are not
    // visited, and the caller discards anything already written.
    if (auto s = field(key, kv.second); !s) return s;
  }
  return {};
}

Status DecodeLogging(const YAML::Node& n, logger::Config& out) {
  if (n.IsNull()) {
    // A null log: value resets all four fields at once, while a null inner key resets only its own
    // field.
    out = logger::Config{"", "", "", std::chrono::nanoseconds(0)};
    return {};
  }
  return ForEachEntry(n, "the log settings", [&](const std::string& key, const YAML::Node& v) -> Status {
    if (key == "level") return DecodeText(v, key, out.Level);
    if (key == "log_path") return DecodeText(v, key, out.LogPath);
    if (key == "max_size") return DecodeText(v, key, out.MaxSize);
    if (key == "max_age") return DecodeDuration(v, key, out.MaxAge);
    // Unknown keys under log are ignored, like those at the top level.
    return {};
  });
}

Status DecodeConfigNode(const YAML::Node& root, Config& c) {
  return ForEachEntry(root, "the configuration", [&](const std::string& key, const YAML::Node& v) -> Status {
    if (key == "log") return DecodeLogging(v, c.Logging);
    if (key == "address") return DecodeText(v, key, c.Address);
    if (key == "port") return DecodeInt(v, key, c.Port);
    if (key == "metricsPath") return DecodeText(v, key, c.MetricsPath);
    if (key == "telemetryAddress") return DecodeText(v, key, c.TelemetryAddress);
    if (key == "telemetryPort") return DecodeInt(v, key, c.TelemetryPort);
    if (key == "telemetryPath") return DecodeText(v, key, c.TelemetryPath);
    if (key == "logLevel") return DecodeText(v, key, c.LogLevel);
    if (key == "logPath") return DecodeText(v, key, c.LogPath);
    return {};
  });
}

Status DecodeSettingsNode(const YAML::Node& root, config::Settings& s) {
  return ForEachEntry(root, "the scrape settings", [&](const std::string& key, const YAML::Node& v) -> Status {
    if (key == "scrape_uri") return DecodeText(v, key, s.ScrapeUri);
    if (key == "insecure") return DecodeBool(v, key, s.Insecure);
    return {};
  });
}

Error FromException(const YAML::Exception& e) {
  return Error(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg), ErrorKind::kParse);
}

}  // namespace

Status DecodeConfig(std::string_view yaml, Config& config) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    // Decoding goes into a copy, so a failure partway through leaves `config` as it was. Only full
    // success moves the copy in.
    Config next = config;
    if (auto s = DecodeConfigNode(root, next); !s) return s;
    config = std::move(next);
    return {};
  } catch (const YAML::Exception& e) {
    // Syntax errors thrown by the loader come out with the same "yaml: line N:" shape as decoding
    // errors.
    return std::unexpected(FromException(e));
  }
}

Status DecodeSettings(std::string_view yaml, config::Settings& record) {
  try {
    std::istringstream in{std::string(yaml)};
    // Unlike DecodeConfig, text without any document is an error here. Load would give a null node
    // for it, and ForEachEntry accepts a null node as having no entries.
    if (!YAML::Parser(in)) return Fail("EOF");  // not even one document
    // Load parses the text again from its own string; the parser above is used only to test
    // whether a document exists.
    const YAML::Node root = YAML::Load(std::string(yaml));
    config::Settings next = record;
    if (auto s = DecodeSettingsNode(root, next); !s) return s;
    record = std::move(next);
    return {};
  } catch (const YAML::Exception& e) {
    return std::unexpected(FromException(e));
  }
}

}  // namespace telvorn::exporter
