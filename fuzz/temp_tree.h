#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// For readers that only take a root directory: a scratch tree made once per
// fuzzing process, whose files are rewritten for every input. The tree is
// removed when the process ends normally.
namespace telvorn::fuzz {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // Creates `rel` (and its parent directories) holding exactly `content`.
  void Write(std::string_view rel, std::string_view content);

 private:
  std::string root_;
};

// The input cut at NUL bytes into at most `n` pieces; the last piece keeps
// any further NULs. Missing pieces are empty.
std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t n);

}  // namespace telvorn::fuzz
