/*
 * Reads the configuration file and holds the path given by the "config" flag. configFile first
 * points at a copy of the default path, so ConfigFile() works before DeclareFlags. DeclareFlags
 * then repoints it at the string the flag set returns. Opening and reading are separate steps so
 * that an error says which one failed, and ReadConfigFile chains the two.
 */
#include "exporter/config.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "cli/flags.h"

namespace telvorn::exporter {

namespace {
const std::string defaultConfigFile(kDefaultConfigFile);
const std::string* configFile = &defaultConfigFile;
}  // namespace

void DeclareFlags(cli::FlagSet& fs) {
  configFile = fs.String("config", 'c', "Configuration file", std::string(kDefaultConfigFile));
}

const std::string& ConfigFile() { return *configFile; }

Result<int> OpenConfigFile(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", p));
  return fd;
}

Result<std::string> ReadAndClose(int fd, std::string_view path) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      // The error is built before close, because close may change errno.
      const Error e = ErrnoError(errno, "read", path);
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::string> ReadConfigFile(std::string_view path) {
  auto fd = OpenConfigFile(path);
  if (!fd) return std::unexpected(fd.error());
  return ReadAndClose(*fd, path);
}

}  // namespace telvorn::exporter
