/*
 * Renders a Record as one line in one of two layouts, both listing fields in key order through
 * SortedFields: TextFormatter quotes any value that is not bare and may colour level and keys,
 * while FileFormatter writes a bracketed header, raw values and the message last.
 */
#include "logger/format.h"

#include <algorithm>

#include <fmt/format.h>

#include "utils/quote.h"

namespace telvorn::logger {

namespace {

// An empty value counts as bare, so it is written as nothing after the '='.
bool IsBare(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
  });
}

void AppendValue(std::string& out, std::string_view v) {
  if (IsBare(v)) {
    out += v;
  } else {
    out += Quote(v);
  }
}

std::vector<const LogField*> SortedFields(const Record& r) {
  std::vector<const LogField*> fields;
  fields.reserve(r.fields.size());
  for (const LogField& f : r.fields) fields.push_back(&f);
  // Stable, so fields sharing a key keep their record order; sorting pointers spares copying the
  // fields.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LogField* a, const LogField* b) { return a->key < b->key; });
  return fields;
}

// Standard ANSI colour codes; a level outside the switch gets 36, as info does.
int Colour(Level level) {
  switch (level) {
    case Level::kError: return 31;
    case Level::kWarning: return 33;
    case Level::kInfo: return 36;
    case Level::kDebug: return 37;
  }
  return 36;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string TextFormatter::Format(const Record& r) const {
  std::string out;
  const auto fields = SortedFields(r);
  if (colors_) {
    const int colour = Colour(r.level);
    // The level name is cut to four characters and upper-cased; {:<44} pads a shorter message with
    // blanks to 44 characters but never cuts a longer one.
    out = fmt::format("\x1b[{}m{}\x1b[0m {:<44}", colour, Upper(LevelName(r.level).substr(0, 4)),
                      r.message);
    for (const LogField* f : fields) {
      out += fmt::format(" \x1b[{}m{}\x1b[0m=", colour, f->key);
      AppendValue(out, f->value);
    }
  } else {
    out = "level=";
    out += LevelName(r.level);
    out += " msg=";
    AppendValue(out, r.message);
    for (const LogField* f : fields) {
      out += ' ';
      out += f->key;
      out += '=';
      AppendValue(out, f->value);
    }
  }
  out += '\n';
  return out;
}

std::string FileFormatter::Format(const Record& r) const {
  std::string out = fmt::format("[{}] {}  [", Upper(LevelName(r.level)), FormatTime(r.time));
  if (r.has_caller) out += fmt::format("{}:{}", r.file, r.line);
  out += "]: ";
  for (const LogField* f : SortedFields(r)) {
    if (f->kind == LogField::Kind::kOther) continue;
    out += f->key;
    out += '=';
    out += f->value;
    out += ' ';
  }
  // Each field already ends in a blank, so the message follows two blanks, and with no fields the
  // line reads "]:  <message>".
  out += ' ';
  out += r.message;
  out += '\n';
  return out;
}

}  // namespace telvorn::logger
