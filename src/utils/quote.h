#pragma once

#include <string>
#include <string_view>

namespace telvorn {

// Double-quoted form of `s` with the escapes of a "%q" verb: \" \\ \n \t …,
// other control bytes and invalid UTF-8 bytes as \xNN, valid non-ASCII kept.
std::string Quote(std::string_view s);

// Whether `s` is valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool ValidUtf8(std::string_view s);

}  // namespace telvorn
