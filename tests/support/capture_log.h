#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace telvorn::testing {

// Collects every record the service logger writes, one string per write.
class CaptureWriter : public logger::Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    std::scoped_lock lock(mu_);
    records_.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> records() {
    std::scoped_lock lock(mu_);
    return records_;
  }
  std::string all() {
    std::string s;
    for (const auto& r : records()) s += r;
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> records_;
};

// Points the service logger at a capture in the start-up shape (info, plain
// text without colours, no caller) for the scope of a test.
class CaptureLog {
 public:
  CaptureLog() : writer_(std::make_shared<CaptureWriter>()) {
    logger::Logger& log = logger::ServiceLogger();
    log.SetOutput(writer_);
    log.SetFormatter(std::make_shared<logger::TextFormatter>(false));
    log.SetReportCaller(false);
    log.SetLevel(logger::Level::kInfo);
  }
  ~CaptureLog() {
    logger::Logger& log = logger::ServiceLogger();
    log.SetOutput(std::make_shared<logger::FdWriter>(2));
    log.SetFormatter(std::make_shared<logger::TextFormatter>(false));
    log.SetReportCaller(false);
    log.SetLevel(logger::Level::kInfo);
  }
  std::vector<std::string> records() { return writer_->records(); }
  std::string all() { return writer_->all(); }

 private:
  std::shared_ptr<CaptureWriter> writer_;
};

}  // namespace telvorn::testing
