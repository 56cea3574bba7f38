#pragma once

#include <string>
#include <vector>

#include "expo/gather.h"

namespace telvorn::expo {

// Appends a sample value: "NaN", "+Inf", "-Inf", else the shortest decimal
// that reads back to the same double, in exponent form ("1e+06",
// "1.048576e+06") when the decimal exponent is below -4 or at least 6.
void AppendValue(std::string& out, double v);

// Appends the families in the text exposition format 0.0.4.
void WriteText(std::string& out, const std::vector<Family>& families);

}  // namespace telvorn::expo
