// The command-line parser over arguments cut from the input at NUL bytes,
// with one flag of each kind the service declares.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(std::move(cur));

  telvorn::cli::FlagSet fs("telvorn");
  fs.String("scrape_uri", 's', "Scrape URI");
  fs.Switch("insecure", 0, "Ignore server certificate");
  fs.String("config", 'c', "Configuration file", "/etc/telvorn.yaml");
  fs.Duration("rate_limit_interval", 0, "rate limit interval", "1s");
  fs.Int("rate_limit_size", 0, "rate limit size", "100");
  fs.Switch("use_ratelimit", 0, "use rate limit");
  (void)fs.Parse(args);
  (void)fs.Usage();
  return 0;
}
