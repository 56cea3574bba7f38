#pragma once

#include <string_view>

#include "utils/error.h"

namespace telvorn {

// Accepts an absolute http or https request URI (scheme compared without
// case). Errors: "invalid URI format: %w" when `uri` is not a request URI
// (an absolute URI, or a path beginning with "/", no fragment), and
// "unsupported scheme: %s" for any other scheme (empty for a bare path).
// Error texts never echo the URI itself, which may carry credentials.
Status ValidateURI(std::string_view uri);

}  // namespace telvorn
