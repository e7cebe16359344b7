// ModuleError: the error value of the module functions' own logic, raised to
// Python as RuntimeError. It holds a UTF-8 message and, when the error-trace
// switch is on, the stack captured at creation. It never carries a cause.
// Pure C++: no Python.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fault/stack_trace.h"

namespace morva {

class ModuleError {
 public:
  // Captures the creating thread's stack only when error_trace_enabled().
  explicit ModuleError(std::string_view message);

  bool has_trace() const noexcept { return trace_.has_value(); }

  // The exception text: the message, then, only with a captured trace,
  // "\n\nStack backtrace:\n" and the frames, trailing white space removed.
  std::string text() const;

 private:
  std::string message_;
  std::optional<StackTrace> trace_;
};

}  // namespace morva
