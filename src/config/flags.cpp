/*
 * Ties the scrape_uri and insecure flags to the process flag set and applies their values.
 * DeclareFlags must run before parsing so the pointers in flags refer to the FlagSet's storage;
 * CheckFlags then validates the URI, and OverrideScrapeURI copies a non-empty value into the
 * settings.
 */
#include "config/flags.h"

#include <fmt/format.h>

#include "cli/flags.h"
#include "logger/logger.h"
#include "utils/validate_uri.h"

namespace telvorn::config {

namespace {

// Before DeclareFlags the flags read as their defaults.
std::string unsetScrapeUri;
bool unsetInsecure = false;
Flags flags{&unsetScrapeUri, &unsetInsecure};

}  // namespace

void DeclareFlags(cli::FlagSet& fs) {
  flags.ScrapeUri = fs.String("scrape_uri", 's', "Scrape URI");
  flags.Insecure =
      fs.Switch("insecure", 0, "Ignore server certificate if using https, Default: false.");
}

const Flags& CommandLineFlags() { return flags; }

void CheckFlags(const Flags& f) {
  logger::Logger& log = logger::ServiceLogger();
  // An empty URI skips validation, and OverrideScrapeURI then leaves the file's setting in place.
  if (!f.ScrapeUri->empty()) {
    if (auto s = ValidateURI(*f.ScrapeUri); !s) {
      log.Warn(fmt::format("Invalid scrape uri: {}", s.error().message()));
      log.Warn(fmt::format("Use default scrape uri: {}", kDefaultScrapeURI));
      *f.ScrapeUri = std::string(kDefaultScrapeURI);
    }
  }
  if (*f.Insecure) log.Warn("Insecure mode enabled, this is not recommended for production use.");
}

void OverrideScrapeURI(Settings& settings, const Flags& f) {
  if (f.ScrapeUri->empty()) return;
  logger::ServiceLogger().Info("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = *f.ScrapeUri;
}

}  // namespace telvorn::config
