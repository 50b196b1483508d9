/*
 * Writes the fatal-exception report on the console. The class name is the program's own
 * Exception::ClassName when the exception is one, otherwise the demangled C++ type name where the
 * ABI header exists, falling back to the raw type_info name.
 */
#include "daemon/fatal_exception.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define NORV_HAS_DEMANGLE 1
#endif

#include "daemon/daemon_texts.h"
#include "platform/console.h"
#include "base/exceptions.h"
#include "base/text.h"

namespace norv {

namespace {

// The readable C++ name of a type ("std::bad_alloc"), or its raw name when
// the compiler offers no demangler.
std::string TypeName(const std::type_info& type) {
#ifdef NORV_HAS_DEMANGLE
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr frees it with std::free; a
  // nonzero status or null result means demangling failed.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  if (status == 0 && name) return name.get();
#endif
  return type.name();
}

}  // namespace

std::string ExceptionClassName(const std::exception& e) {
  // The dynamic_cast catches the program's own exceptions so their ClassName is shown instead of
  // the C++ type.
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return TypeName(typeid(e));
}

void ShowFatalException(const std::exception& e, bool wait) {
  // Without a console output nothing is written and, even with wait, nothing waits for Enter.
  if (!HasConsoleOutput()) return;
  ConsoleWrite("");
  ConsoleWrite(daemon_text::FatalException, ccLightRed, false);
  ConsoleWrite(ExceptionClassName(e), ccWhite, false);
  ConsoleWrite(daemon_text::FatalRaisedWith, ccLightRed);
  ConsoleWrite(Fmt(daemon_text::FatalMessage, e.what()), ccLightMagenta);
  if (!wait) return;
  ConsoleWrite("");
  ConsoleWrite(daemon_text::FatalAbort);
  ConsoleWrite(daemon_text::FatalPressEnter);
  WaitForEnterOrCtrlC();
}

}  // namespace norv
