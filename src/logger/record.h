#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace telvorn::logger {

// Service-logger levels, most severe first; a record is written when its
// level is at or above (numerically at most) the logger's level.
enum class Level { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// "error", "warning", "info", "debug".
std::string_view LevelName(Level level);

// One named field. The value is rendered to text when the field is made;
// `kind` tells the file format which fields it writes (text, integer,
// switch, time) and which it leaves out (kOther: errors, floats).
struct LogField {
  enum class Kind { kText, kInt, kBool, kTime, kOther };

  LogField(std::string_view k, std::string_view v) : key(k), kind(Kind::kText), value(v) {}
  LogField(std::string_view k, const char* v) : LogField(k, std::string_view(v)) {}
  LogField(std::string_view k, const std::string& v) : LogField(k, std::string_view(v)) {}
  LogField(std::string_view k, bool v)
      : key(k), kind(Kind::kBool), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  LogField(std::string_view k, T v) : key(k), kind(Kind::kInt), value(std::to_string(v)) {}
  LogField(std::string_view k, std::chrono::system_clock::time_point t);
  LogField(std::string_view k, const telvorn::Error& e)
      : key(k), kind(Kind::kOther), value(e.message()) {}
  LogField(std::string_view k, double v);

  std::string key;
  Kind kind;
  std::string value;
};

// One record as the formatters see it.
struct Record {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string_view message;
  std::vector<LogField> fields;
  // Set when the logger reports callers: the path the source file was
  // compiled under (relative to the tree) and the line.
  bool has_caller = false;
  std::string_view file;
  unsigned line = 0;
};

// Local time with nanoseconds: 2025-03-01T10:11:12.5+08:00, "Z" for UTC, no
// trailing zeros in the fraction and no fraction when it is zero.
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace telvorn::logger
