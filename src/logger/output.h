#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace telvorn::logger {

// Writes `text` unchanged to standard output (no line feed added), outside
// the logger's lock, and logs the same text at info.
void LogOutputText(std::string_view text);

template <typename... Args>
void LogOutput(fmt::format_string<Args...> format, Args&&... args) {
  LogOutputText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace telvorn::logger
