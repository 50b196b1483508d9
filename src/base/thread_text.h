// A short text kept per thread (a thread's name, how its last launch ended).
// It needs no destructor: with some compilers (mingw's emulated TLS) the
// storage of a thread's variables may be freed before their destructors run
// at the thread's end, and a std::string there then frees what another
// thread has meanwhile written into that memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace norv {

template <std::size_t Capacity>
class TThreadText {
 public:
  /// Keeps `text`, cut at Capacity bytes.
  void Assign(std::string_view text) {
    Size_ = std::min(text.size(), Capacity);
    std::memcpy(Data_, text.data(), Size_);
  }
  void Clear() { Size_ = 0; }
  bool Empty() const { return Size_ == 0; }
  std::string_view View() const { return {Data_, Size_}; }

 private:
  char Data_[Capacity]{};
  std::size_t Size_ = 0;
};

}  // namespace norv
