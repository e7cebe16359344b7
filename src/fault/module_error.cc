/*
 * Builds the exception text, appending a captured trace when the switch was on at construction.
 */
#include "fault/module_error.h"

#include "fault/trace_switches.h"

namespace morva {

ModuleError::ModuleError(std::string_view message) : message_(message) {
  if (error_trace_enabled()) {
    StackTrace trace = StackTrace::capture(1);
    // An empty capture is dropped, so has_trace stays false and text() returns the message alone.
    if (!trace.empty()) trace_ = std::move(trace);
  }
}

std::string ModuleError::text() const {
  if (!trace_) return message_;
  std::string out = message_;
  out += "\n\nStack backtrace:\n";
  out += trace_->render(true);
  std::size_t keep = out.find_last_not_of(" \t\r\n");
  out.erase(keep == std::string::npos ? 0 : keep + 1);
  return out;
}

}  // namespace morva
