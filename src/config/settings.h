#pragma once

#include <string>

namespace telvorn::config {

// The scrape-URI settings, read from the configuration file by
// exporter::Unpack (keys "scrape_uri" and "insecure") and overridden by the
// scrape_uri flag. Nothing outside the shell reads them.
struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

}  // namespace telvorn::config
