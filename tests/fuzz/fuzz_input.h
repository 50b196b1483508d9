// What every fuzz target shares: the entry point libFuzzer calls, a reader
// that cuts one input into the several texts a target needs, and the check
// that stops a run at the first input breaking a rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace norv::fuzz {

/// Stops the run when a rule that must hold for every input is broken: the
/// fuzzer keeps the input that did it, the replay names the file.
inline void Require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

/// One input seen as a sequence of parts separated by a byte that rarely
/// occurs in a text (0x1F, the unit separator), so a corpus entry stays
/// readable and editable.
class TFuzzInput {
 public:
  TFuzzInput(const std::uint8_t* data, std::size_t size)
      : Rest_(reinterpret_cast<const char*>(data), size) {}
  /// The next part (the rest when no separator follows).
  std::string_view Next() {
    std::size_t end = Rest_.find('\x1f');
    std::string_view part = Rest_.substr(0, end);
    Rest_ = end == std::string_view::npos ? std::string_view() : Rest_.substr(end + 1);
    return part;
  }
  /// A small number taken from the first byte of the next part (0 when empty).
  unsigned Choice(unsigned count) {
    std::string_view part = Next();
    return part.empty() || count == 0 ? 0 : static_cast<unsigned char>(part[0]) % count;
  }
  std::string_view Rest() const { return Rest_; }
  bool Empty() const { return Rest_.empty(); }

 private:
  std::string_view Rest_;
};

}  // namespace norv::fuzz
