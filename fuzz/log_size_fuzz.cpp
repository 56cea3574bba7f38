// The log file's human-readable size parser.
#include <cstdint>
#include <string_view>

#include "logger/size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)telvorn::logger::ParseSize(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
