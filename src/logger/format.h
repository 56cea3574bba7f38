#pragma once

#include <string>

#include "logger/record.h"

namespace telvorn::logger {

// Turns one record into the bytes of one write, line feed included.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Record& r) const = 0;
};

// key=value text without timestamps: level=info msg=... then the fields by
// key. A value is bare when it is made only of letters, digits and
// - . _ / @ ^ +, otherwise quoted. With `colors` (standard error is a
// terminal) the level shows as its first four letters in the level's colour,
// the message padded to 44 characters, and the keys coloured.
class TextFormatter : public Formatter {
 public:
  explicit TextFormatter(bool colors) : colors_(colors) {}
  std::string Format(const Record& r) const override;

 private:
  bool colors_;
};

// The log-file format:
// "[INFO] <time>  [src/x.cpp:42]: key=value  <message>\n"
// (text, integer, switch and time fields only, each followed by a blank).
class FileFormatter : public Formatter {
 public:
  std::string Format(const Record& r) const override;
};

}  // namespace telvorn::logger
