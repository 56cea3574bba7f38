/*
 * Gives a test its own directory, made by mkdtemp under the system temp directory and removed with
 * all its contents when the TempTree goes away. Files are written by paths relative to that root,
 * with missing parent directories created first.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A throw-away sysfs-shaped tree for one test case.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvorn-tree-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Copying is deleted so no two objects remove the same root.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::filesystem::path Path(std::string_view rel) const {
    return std::filesystem::path(root_) / rel;
  }

  void Write(std::string_view rel, std::string_view content) const {
    const auto p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void Remove(std::string_view rel) const { std::filesystem::remove_all(Path(rel)); }

 private:
  std::string root_;
};
