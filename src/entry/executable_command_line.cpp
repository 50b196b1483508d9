/*
 * Classifies the process arguments into plain arguments, options and name-value parameters, then
 * answers lookups by name. ParseArguments must run before any lookup: it sets the prefixes
 * PrefixLength matches, fills the four lists and sizes the retrieved flags to them. Each
 * LookupParam appends a description line and marks the parameter it found, so the flags show which
 * given parameters were asked for.
 */
#include "entry/executable_command_line.h"

#include "platform/exe_info.h"
#include "base/text.h"

namespace norv {

bool TExecutableCommandLine::ParseArguments(std::string_view lineFeed, std::string_view shortPrefix,
                                            std::string_view longPrefix) {
  // The prefixes are stored before the check below, so PrefixLength uses them even when parsing is
  // refused.
  LineFeed_ = lineFeed;
  ShortPrefix_ = shortPrefix;
  LongPrefix_ = longPrefix;
  if (ShortPrefix_.empty() || LongPrefix_.empty()) return false;
  // Raw arguments are fetched from the process only while none are held, so a list given to the
  // constructor is kept.
  if (Raw_.empty()) Raw_ = ProcessArguments();
  if (Raw_.empty()) return false;
  Args_.clear();
  Options_.clear();
  Names_.clear();
  Values_.clear();
  for (size_t i = 0; i < Raw_.size(); ++i) {
    const std::string& raw = Raw_[i];
    if (raw.empty()) continue;
    size_t prefix = PrefixLength(raw);
    if (prefix == 0) {
      Args_.push_back(raw);
      continue;
    }
    std::string_view body = std::string_view(raw).substr(prefix);
    if (body.empty()) continue;  // a bare prefix
    size_t equals = body.find('=');
    if (equals == 0) continue;  // "/=x" names nothing
    // Example with "/a x /b -c=1 y": a takes x as its value, b is an option because the next
    // argument has a prefix, c gets 1 from the equals sign, and y is a plain argument.
    if (equals != std::string_view::npos) {
      Names_.emplace_back(body.substr(0, equals));
      Values_.emplace_back(body.substr(equals + 1));
    } else if (i + 1 == Raw_.size() || PrefixLength(Raw_[i + 1]) != 0) {
      Options_.emplace_back(body);
    } else {
      Names_.emplace_back(body);
      // The following argument is consumed as the value, so the loop skips it.
      Values_.push_back(Raw_[++i]);
    }
  }
  // Flags are reset to one zero per item; the clkUndefined slot is never filled.
  Retrieved_[clkArg].assign(Args_.size(), 0);
  Retrieved_[clkOption].assign(Options_.size(), 0);
  Retrieved_[clkParam].assign(Names_.size(), 0);
  return true;
}

size_t TExecutableCommandLine::PrefixLength(std::string_view argument) const {
  // The long prefix is tried first, so a longer one wins over a shorter short prefix; otherwise
  // any run of hyphens counts, so "--name" and "-name" both give "name".
  if (!LongPrefix_.empty() && argument.starts_with(LongPrefix_)) return LongPrefix_.size();
  if (!ShortPrefix_.empty() && argument.starts_with(ShortPrefix_)) return ShortPrefix_.size();
  size_t hyphens = 0;
  while (hyphens < argument.size() && argument[hyphens] == '-') ++hyphens;
  return hyphens;
}

bool TExecutableCommandLine::SameName(std::string_view a, std::string_view b) const {
  return CaseSensitiveNames ? a == b : SameText(a, b);
}

bool TExecutableCommandLine::LookupParam(std::string_view name, std::string_view description,
                                         const std::string& defaultValue, std::string& value) {
  // A line is added on every call, even when the same name is looked up again.
  Descriptions_[clkParam] += Fmt("%% [%] %%", ShortPrefix_, name, defaultValue, description, LineFeed_);
  // "ab&c": the full name is "abc", and "c" is accepted as well.
  std::string fullName(name);
  std::string alias;
  size_t amp = fullName.find('&');
  if (amp != std::string::npos) {
    fullName.erase(amp, 1);
    // The character after the ampersand is the alias; a trailing "&" gives none, and only the
    // first ampersand is removed.
    if (amp < fullName.size()) alias = fullName.substr(amp, 1);
  }
  for (size_t i = 0; i < Names_.size(); ++i) {
    if (SameName(Names_[i], fullName) || (!alias.empty() && SameName(Names_[i], alias))) {
      if (i < Retrieved_[clkParam].size()) Retrieved_[clkParam][i] = 1;
      value = Values_[i];
      return true;
    }
  }
  value = defaultValue;
  return false;
}

std::string TExecutableCommandLine::Param(std::string_view name, std::string_view description,
                                          const std::string& defaultValue) {
  std::string value;
  LookupParam(name, description, defaultValue, value);
  return value;
}

TExecutableCommandLine& ExecutableCommandLine() {
  // Built on the first call only; the object is never deleted, so the returned reference stays
  // valid through static destruction.
  static TExecutableCommandLine* registry = [] {
    auto* r = new TExecutableCommandLine;  // lives for the whole process
    r->ParseArguments("\r\n", "/", "/");
    return r;
  }();
  return *registry;
}

}  // namespace norv
