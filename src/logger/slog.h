#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"

// The process's default structured logger, the one the collectors use. It
// writes records of its threshold (info) and above to standard error as
// "YYYY/MM/DD HH:MM:SS LEVEL msg key=value ...", one line each.
namespace telvorn::logger {

enum class SlogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One named field of a record. The value is rendered when the field is made,
// so guard costly fields of a debug record with Enabled().
struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, const Error& e) : key(k), value(e.message()) {}
  Field(std::string_view k, double v);
  template <typename T>
    requires std::is_integral_v<T>
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}

  std::string_view key;
  std::string value;
};

class StructuredLogger {
 public:
  // `out` must outlive the logger; records below `threshold` are dropped.
  explicit StructuredLogger(std::FILE* out = stderr,
                            SlogLevel threshold = SlogLevel::kInfo)
      : out_(out), threshold_(threshold) {}

  bool Enabled(SlogLevel level) const { return level >= threshold_; }

  // Thread-safe: one record is formatted and written under one lock.
  void Log(SlogLevel level, std::string_view msg,
           std::initializer_list<Field> fields = {});

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) {
    if (Enabled(SlogLevel::kDebug)) Log(SlogLevel::kDebug, msg, fields);
  }
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) {
    Log(SlogLevel::kInfo, msg, fields);
  }
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) {
    Log(SlogLevel::kWarn, msg, fields);
  }
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) {
    Log(SlogLevel::kError, msg, fields);
  }

  // The record's line, without writing it; `now` is seconds since the epoch.
  static std::string Format(long now, SlogLevel level, std::string_view msg,
                            std::initializer_list<Field> fields);

 private:
  std::FILE* out_;
  SlogLevel threshold_;
  std::mutex mu_;
};

// The process-wide default logger on standard error, threshold info.
std::shared_ptr<StructuredLogger> DefaultStructuredLogger();

}  // namespace telvorn::logger
