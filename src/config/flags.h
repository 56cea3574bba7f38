#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"

namespace telvorn::cli {
class FlagSet;
}

namespace telvorn::config {

// The scrape URI used when the scrape_uri flag is rejected.
inline constexpr std::string_view kDefaultScrapeURI = "";

// This package's flags; pointers into the process flag set.
struct Flags {
  std::string* ScrapeUri = nullptr;  // "scrape_uri", short "s"
  bool* Insecure = nullptr;          // "insecure"
};

// Declares scrape_uri and insecure on `fs` and remembers them for
// CommandLineFlags(). Called once at process start, right after
// cli::NewCommandLine.
void DeclareFlags(cli::FlagSet& fs);
const Flags& CommandLineFlags();

// The checks right after parsing, logged through the service logger: an
// invalid scrape URI is warned about and replaced by kDefaultScrapeURI; the
// insecure switch gives a warning.
void CheckFlags(const Flags& flags);

// The last set-up step: a non-empty scrape_uri flag value replaces the
// file's ScrapeUri (logged at info).
void OverrideScrapeURI(Settings& settings, const Flags& flags);

}  // namespace telvorn::config
