/*
 * Scratch directory for fuzz targets, and the splitter of one input into NUL-cut pieces. The
 * constructor makes a unique directory under TMPDIR, or under /tmp when that is unset or empty,
 * and the destructor removes the whole tree. Any failure to create a directory or write a file
 * aborts after a perror message.
 */
#include "temp_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace telvorn::fuzz {

namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::perror((std::string(what) + " " + path).c_str());
  std::abort();
}

}  // namespace

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/telvorn-fuzz-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, leaving the created path in templ.
  if (::mkdtemp(templ.data()) == nullptr) Die("mkdtemp", templ);
  root_ = templ;
}

TempTree::~TempTree() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempTree::Write(std::string_view rel, std::string_view content) {
  const std::string path = root_ + "/" + std::string(rel);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) Die("mkdir", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("open", path);
  size_t done = 0;
  // write may take fewer bytes than asked, so loop until all are written; a zero or error return
  // aborts.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) Die("write", path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t n) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const size_t cut = rest.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  out.push_back(rest);
  // With n=2, "a\0b\0c" gives "a" and "b\0c"; an input without NUL gives itself and an empty
  // piece.
  out.resize(n);
  return out;
}

}  // namespace telvorn::fuzz
