// The class name of a caught exception, as log lines and state messages show
// it: the program's own exceptions name themselves, anything else is
// "Exception".
#pragma once

#include <exception>

#include "base/exceptions.h"

namespace norv {

inline const char* ExceptionName(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  return own ? own->ClassName() : "Exception";
}

}  // namespace norv
