// TExecutableCommandLine: the named parameters of the process command line.
// Each argument is a plain argument, an option (a switch without a value) or
// a named parameter ("/name value", "/name=value", "-name", "--name"), and
// parameters are looked up by name, ASCII case ignored, first occurrence
// first.
//
// Thread contract: none of its own; the process-wide instance is parsed on
// first use and then used by the main thread only (lookups record their
// descriptions and retrieved flags).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum TExecutableCommandLineKind : std::uint8_t { clkUndefined, clkArg, clkOption, clkParam };

class TExecutableCommandLine {
 public:
  /// Raw arguments come from the process on the first ParseArguments.
  TExecutableCommandLine() = default;
  /// Raw arguments given (arguments 1..N, already split).
  explicit TExecutableCommandLine(std::vector<std::string> rawArguments) : Raw_(std::move(rawArguments)) {}

  /// Classifies the raw arguments. False, with nothing classified, when a
  /// prefix is empty or there is no argument.
  bool ParseArguments(std::string_view lineFeed = "\r\n", std::string_view shortPrefix = "/",
                      std::string_view longPrefix = "/");

  /// Records the description, then searches the parameter names: true and
  /// the stored value (even empty) for the first match, false and
  /// `defaultValue` otherwise. A name "ab&c" also accepts the alias "c".
  bool LookupParam(std::string_view name, std::string_view description, const std::string& defaultValue,
                   std::string& value);
  /// LookupParam's value alone.
  std::string Param(std::string_view name, std::string_view description, const std::string& defaultValue);

  const std::vector<std::string>& RawArguments() const { return Raw_; }
  const std::vector<std::string>& Args() const { return Args_; }
  const std::vector<std::string>& Options() const { return Options_; }
  const std::vector<std::string>& Names() const { return Names_; }
  const std::vector<std::string>& Values() const { return Values_; }
  /// 1 for each item of `kind` that a lookup has found.
  const std::vector<std::uint8_t>& Retrieved(TExecutableCommandLineKind kind) const { return Retrieved_[kind]; }
  /// The descriptions recorded by lookups of `kind`, one line each.
  const std::string& Descriptions(TExecutableCommandLineKind kind) const { return Descriptions_[kind]; }

  bool CaseSensitiveNames = false;

 private:
  size_t PrefixLength(std::string_view argument) const;
  bool SameName(std::string_view a, std::string_view b) const;

  std::vector<std::string> Raw_;
  std::string LineFeed_ = "\r\n";
  std::string ShortPrefix_ = "/";
  std::string LongPrefix_ = "/";
  std::vector<std::string> Args_, Options_, Names_, Values_;
  std::array<std::vector<std::uint8_t>, 4> Retrieved_;
  std::array<std::string, 4> Descriptions_;
};

/// The process-wide registry, parsed with "\r\n", "/", "/" on first use.
TExecutableCommandLine& ExecutableCommandLine();

}  // namespace norv
