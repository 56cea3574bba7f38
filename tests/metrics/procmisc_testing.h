#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expo/sample.h"
#include "expo/text_format.h"

// Shared by the tests of the /proc collectors: a sink that keeps what it is
// sent, and a temporary proc root named by TELVORN_PROCFS while it lives.
namespace telvorn::metrics::testing {

struct Collected : expo::SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }

  // "name{a=x,b=y} value" per sample, labels in descriptor order, in the
  // order they were sent.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const expo::Sample& s : samples) {
      std::string line = s.desc().name();
      for (size_t i = 0; i < s.label_values().size(); ++i) {
        line += (i == 0 ? "{" : ",") + s.desc().labels()[i] + "=" + s.label_values()[i];
      }
      if (!s.label_values().empty()) line += "}";
      line += ' ';
      expo::AppendValue(line, s.value());
      out.push_back(std::move(line));
    }
    return out;
  }
};

class TempProc {
 public:
  TempProc() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvorn-proc-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    setenv("TELVORN_PROCFS", root_.c_str(), 1);
  }
  ~TempProc() {
    unsetenv("TELVORN_PROCFS");
    std::filesystem::remove_all(root_);
  }
  TempProc(const TempProc&) = delete;
  TempProc& operator=(const TempProc&) = delete;

  const std::filesystem::path& root() const { return root_; }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace telvorn::metrics::testing
