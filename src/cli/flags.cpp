/*
 * Implements the command-line parser. Each declaration appends an owned Flag record, holding kind,
 * default text and one typed value, and hands the caller a pointer into it. Parse walks the
 * arguments left to right and stores values through Flag::Set; the first argument that is neither
 * a flag nor a flag's value ends parsing as an error. Usage builds the help text from the same
 * records in declaration order, and ParseOrExit turns parse results into exit codes.
 */
#include "cli/flags.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/duration.h"
#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::cli {

namespace {

enum class Kind { kSwitch, kString, kDuration, kInt };

// Whether the base of an integer text (after sign and prefix) is all digits,
// which tells an out-of-range value from bad syntax.
bool AllDigitsOfBase(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  int base = 10;
  // A leading 0 with more after it selects a base: "0x1F" is hex, "0b10" binary, "0o17" and "017"
  // octal; a lone "0" stays decimal.
  if (s.size() > 1 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') base = 16, s.remove_prefix(2);
    else if (p == 'b' || p == 'B') base = 2, s.remove_prefix(2);
    else if (p == 'o' || p == 'O') base = 8, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  // A bare prefix such as "0x", or a sign alone, counts as bad syntax.
  if (s.empty()) return false;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // Example: "0x1G" fails at G; "09" fails because 9 is not an octal digit.
    if (d < 0 || d >= base) return false;
  }
  return true;
}

// An argument that can be a flag's value: anything but a flag or "--".
bool IsValue(std::string_view a) { return a == "-" || !a.starts_with("-"); }

}  // namespace

// One declared flag: name, help, default text, and the value field its kind uses; the other value
// fields stay unused.
struct FlagSet::Flag {
  std::string name;
  char short_name = 0;
  std::string help;
  Kind kind = Kind::kString;
  std::string default_text;
  std::string text;
  bool on = false;
  std::chrono::nanoseconds duration{0};
  int64_t integer = 0;

  // Converts v by the flag's kind and stores it; a switch ignores v because Parse sets on
  // directly. On failure the stored value is left as it was.
  Status Set(std::string_view v) {
    switch (kind) {
      case Kind::kSwitch:
        break;
      case Kind::kString:
        text = std::string(v);
        break;
      case Kind::kDuration: {
        auto d = ParseDuration(v);
        if (!d) return std::unexpected(d.error());
        duration = *d;
        break;
      }
      case Kind::kInt: {
        const auto n = ParseInt64Prefixed(v);
        if (!n) {
          // The message tells overflow from bad syntax by re-checking the digits:
          // "99999999999999999999" reads as out of range, "12a" as invalid syntax.
          return Fail(fmt::format("parsing {}: {}", Quote(v),
                                  AllDigitsOfBase(v) ? "value out of range" : "invalid syntax"),
                      ErrorKind::kParse);
        }
        integer = *n;
        break;
      }
    }
    return {};
  }
};

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {
  // Declared first so it heads the help text and Find("help") at the end of Parse always finds it.
  Switch("help", 0, "Show help.");
}

FlagSet::~FlagSet() = default;

FlagSet::Flag& FlagSet::Add(std::string name, char short_name, std::string help,
                            std::string default_value) {
  // Flags are held by unique_ptr so the pointers handed out stay valid as the vector grows.
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->short_name = short_name;
  f->help = std::move(help);
  f->default_text = std::move(default_value);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

std::string* FlagSet::String(std::string name, char short_name, std::string help,
                             std::string default_value) {
  Flag& f = Add(std::move(name), short_name, std::move(help), std::move(default_value));
  f.kind = Kind::kString;
  f.text = f.default_text;
  return &f.text;
}

bool* FlagSet::Switch(std::string name, char short_name, std::string help) {
  Flag& f = Add(std::move(name), short_name, std::move(help), "");
  f.kind = Kind::kSwitch;
  return &f.on;
}

std::chrono::nanoseconds* FlagSet::Duration(std::string name, char short_name,
                                            std::string help, std::string default_value) {
  Flag& f = Add(std::move(name), short_name, std::move(help), std::move(default_value));
  f.kind = Kind::kDuration;
  // Converting the default at declaration stops a bad built-in default at start-up rather than
  // during parsing.
  if (!f.Set(f.default_text)) std::abort();  // a bad built-in default
  return &f.duration;
}

int64_t* FlagSet::Int(std::string name, char short_name, std::string help,
                      std::string default_value) {
  Flag& f = Add(std::move(name), short_name, std::move(help), std::move(default_value));
  f.kind = Kind::kInt;
  if (!f.Set(f.default_text)) std::abort();  // a bad built-in default
  return &f.integer;
}

// Linear search; the first match wins, so a duplicate name shadows later declarations.
FlagSet::Flag* FlagSet::Find(std::string_view long_name) {
  for (auto& f : flags_) {
    if (f->name == long_name) return f.get();
  }
  return nullptr;
}

FlagSet::Flag* FlagSet::FindShort(char c) {
  for (auto& f : flags_) {
    if (f->short_name != 0 && f->short_name == c) return f.get();
  }
  return nullptr;
}

Result<ParseOutcome> FlagSet::Parse(std::span<const std::string> args) {
  std::vector<std::string_view> unexpected;
  // The loop stops once stray arguments are collected, so nothing after them is read as a flag.
  for (size_t i = 0; i < args.size() && unexpected.empty(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") {
      // Everything after "--" is stray; with nothing after it, parsing succeeds.
      unexpected.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.starts_with("--")) {
      std::string_view name = a.substr(2);
      std::optional<std::string_view> joined;
      if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        joined = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* f = Find(name);
      bool on = true;
      // "--no-name" only resolves to a switch and turns it off; "--no-config" is unknown because
      // config takes a value.
      if (f == nullptr && name.starts_with("no-")) {
        f = Find(name.substr(3));
        if (f != nullptr && f->kind != Kind::kSwitch) f = nullptr;
        on = false;
      }
      if (f == nullptr) return Fail(fmt::format("unknown long flag '--{}'", name));
      if (f->kind == Kind::kSwitch) {
        f->on = on;
        // A switch takes no value: one joined by "=" is a stray argument.
        if (joined) {
          unexpected.push_back(*joined);
          unexpected.insert(unexpected.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
        }
        continue;
      }
      if (!joined) {
        // A separate value must not look like a flag: "--config -x" fails, but "--config -" takes
        // the dash.
        if (i + 1 >= args.size() || !IsValue(args[i + 1])) {
          return Fail(fmt::format("expected argument for flag '--{}'", name));
        }
        joined = args[++i];
      }
      if (auto s = f->Set(*joined); !s) return std::unexpected(s.error());
      continue;
    }
    // A lone "-" is not a flag group; it falls through as a stray argument.
    if (a.size() > 1 && a[0] == '-') {
      // Each letter is a flag of its own; one that takes a value takes the
      // next argument, never the rest of this one.
      for (const char c : a.substr(1)) {
        Flag* f = FindShort(c);
        if (f == nullptr) return Fail(fmt::format("unknown short flag '-{}'", c));
        if (f->kind == Kind::kSwitch) {
          f->on = true;
          continue;
        }
        // Example: with -s taking a value, "-ss a b" sets it to "a" and then to "b", consuming
        // both.
        if (i + 1 >= args.size() || !IsValue(args[i + 1])) {
          return Fail(fmt::format("expected argument for flag '-{}'", c));
        }
        if (auto s = f->Set(args[++i]); !s) return std::unexpected(s.error());
      }
      continue;
    }
    unexpected.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  }
  if (unexpected.size() == 1) {
    return Fail(fmt::format("unexpected argument '{}'", unexpected[0]));
  }
  if (unexpected.size() > 1) {
    return Fail(fmt::format("unexpected arguments '{}'", fmt::join(unexpected, " ")));
  }
  // Help is reported only after the whole line parsed, so any error returned earlier wins over
  // --help.
  return Find("help")->on ? ParseOutcome::kHelp : ParseOutcome::kOk;
}

std::string FlagSet::Usage() const {
  std::vector<std::string> left;
  size_t width = 0;
  for (const auto& f : flags_) {
    // Six spaces before "--" line the long name up with "  -x, --" on flags that have a short
    // name.
    std::string l = f->short_name != 0 ? fmt::format("  -{}, --", f->short_name) : "      --";
    l += f->name;
    if (f->kind != Kind::kSwitch) {
      l += '=';
      // A flag without a default shows its name upper-cased as placeholder, e.g.
      // --scrape_uri=SCRAPE_URI.
      if (f->default_text.empty()) {
        for (char c : f->name) l += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      } else if (f->kind == Kind::kString) {
        l += Quote(f->default_text);
      } else {
        l += f->default_text;
      }
    }
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out = fmt::format("usage: {} [<flags>]\n\nFlags:\n", program_);
  for (size_t i = 0; i < flags_.size(); ++i) {
    out += fmt::format("{:<{}}  {}\n", left[i], width, flags_[i]->help);
  }
  return out;
}

std::string ProgramName(std::string_view argv0) {
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (const size_t slash = argv0.rfind('/');
      slash != std::string_view::npos && argv0.size() > 1) {
    argv0.remove_prefix(slash + 1);
  }
  return argv0.empty() ? "." : std::string(argv0);
}

void ParseOrExit(FlagSet& flags, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const auto outcome = flags.Parse(args);
  if (!outcome) {
    const std::string line =
        fmt::format("{}: error: {}, try --help\n", flags.program(), outcome.error().message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::exit(1);
  }
  if (*outcome == ParseOutcome::kHelp) {
    const std::string usage = flags.Usage();
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    std::exit(0);
  }
}

namespace {
std::unique_ptr<FlagSet>& ProcessFlags() {
  static std::unique_ptr<FlagSet> flags;
  return flags;
}
}  // namespace

FlagSet& NewCommandLine(std::string_view argv0) {
  // Replaces any earlier set and frees the flags declared on it, so it must run before any
  // declaration.
  ProcessFlags() = std::make_unique<FlagSet>(ProgramName(argv0));
  return *ProcessFlags();
}

FlagSet& CommandLine() {
  // Falls back to a set named "telvorn" when NewCommandLine has not run.
  if (!ProcessFlags()) ProcessFlags() = std::make_unique<FlagSet>("telvorn");
  return *ProcessFlags();
}

}  // namespace telvorn::cli
