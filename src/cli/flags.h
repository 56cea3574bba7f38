#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

// The command-line flag parser: long flags ("--name=value", "--name value"),
// short flags ("-c value", several letters after one dash), switches with a
// "no-" form, text, duration and integer values, "--" to end the flags, and
// a generated help text. Values live as long as the FlagSet.
namespace telvorn::cli {

enum class ParseOutcome {
  kOk,    // every flag holds its parsed value or its default
  kHelp,  // "--help" was given: the caller prints Usage() and ends with 0
};

class FlagSet {
 public:
  // `program` is the program's file name as shown in errors and help. The
  // "help" switch is declared here, as the first flag.
  explicit FlagSet(std::string program);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declarations, in the order they appear in the help text. `short_name`
  // is 0 for none. A default is given as text and converted here; an
  // unconvertible default is a programming error and aborts. The returned
  // pointer stays valid for the FlagSet's life and holds the default until
  // Parse sets it.
  std::string* String(std::string name, char short_name, std::string help,
                      std::string default_value = "");
  bool* Switch(std::string name, char short_name, std::string help);
  std::chrono::nanoseconds* Duration(std::string name, char short_name,
                                     std::string help, std::string default_value);
  int64_t* Int(std::string name, char short_name, std::string help,
               std::string default_value);

  // Parses the arguments after the program name. On error the message is the
  // bare text ("unknown long flag '--x'"), without program name or hint;
  // flags may then hold partly parsed values.
  Result<ParseOutcome> Parse(std::span<const std::string> args);

  // "usage: <program> [<flags>]", a blank line, "Flags:" and one line per flag.
  std::string Usage() const;

  const std::string& program() const { return program_; }

 private:
  struct Flag;
  Flag* Find(std::string_view long_name);
  Flag* FindShort(char c);
  Flag& Add(std::string name, char short_name, std::string help,
            std::string default_value);

  std::string program_;
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The last element of the path the program was started by.
std::string ProgramName(std::string_view argv0);

// The command-line step of set-up: parses argv[1..]. "--help" writes Usage()
// to standard error and exits with 0; an error writes
// "<program>: error: <message>, try --help\n" to standard error and exits
// with 1. Returns only when parsing succeeded.
void ParseOrExit(FlagSet& flags, int argc, char** argv);

// The process-wide flag set. NewCommandLine creates it (with "--help") and
// must run first at process start, before any DeclareFlags; CommandLine()
// returns it afterwards.
FlagSet& NewCommandLine(std::string_view argv0);
FlagSet& CommandLine();

}  // namespace telvorn::cli
