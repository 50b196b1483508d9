// The program's exception classes. Each carries a formatted message and
// reports its own class name, which the fatal-exception report shows.
#pragma once

#include <stdexcept>
#include <string>

#include "base/text.h"

namespace norv {

/// Root of every exception the program raises on purpose.
/// The message is kept with its control characters escaped: what() is a C
/// text, so a NUL in a value (an environment block, say) would cut it there,
/// and a line end would make one report look like two.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(EscapeControlChars(message)) {}
  virtual const char* ClassName() const { return "Exception"; }
  std::string Message() const { return what(); }
};

#define NORV_DECLARE_EXCEPTION(Name)                                   \
  class Name : public Exception {                                      \
   public:                                                             \
    using Exception::Exception;                                        \
    const char* ClassName() const override { return #Name; }           \
  }

NORV_DECLARE_EXCEPTION(EDaemon);      ///< daemon folders
NORV_DECLARE_EXCEPTION(ESupervisor);  ///< supervisor configuration, verbs and actions
NORV_DECLARE_EXCEPTION(EService);     ///< service registration
NORV_DECLARE_EXCEPTION(EOSException); ///< a second service host

/// A level whose sub-services did not all run within StartTimeoutSec: a
/// supervisor error like the others, told apart where a service manager
/// must learn why the start failed.
class EStartTimeout : public ESupervisor {
 public:
  using ESupervisor::ESupervisor;
};

}  // namespace norv
