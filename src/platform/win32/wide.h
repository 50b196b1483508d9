// UTF-8 <-> UTF-16 conversions for the Windows implementation.
#pragma once

#include <string>
#include <string_view>

namespace norv {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace norv
