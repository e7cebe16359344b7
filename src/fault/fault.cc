/*
 * Writes fault reports to standard error and aborts. fault serialises whole reports under a
 * process-wide mutex, adds the backtrace note only on the first fault, and otherwise appends a
 * captured stack; memory_exhausted writes a single line without the lock.
 */
#include "fault/fault.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fault/stack_trace.h"
#include "fault/trace_switches.h"
#include "core/fatal_error.h"

namespace morva {
namespace {

std::mutex report_lock;
std::atomic<bool> faulted_before{false};


// Formats into a stack buffer, so numbers need no allocation.
void write_number(unsigned long value) noexcept {
  char digits[24];  // enough for any 64-bit value
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  write_to_standard_error(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

void fault(std::string_view message, std::source_location location) noexcept {
  FaultStyle style = fault_trace_style();
  // Held until abort, so a thread faulting meanwhile waits here and its report never interleaves
  // with this one.
  std::lock_guard<std::mutex> hold(report_lock);
  // The exchange makes exactly one caller see the first fault, even when threads fault together.
  bool first = !faulted_before.exchange(true);
  write_to_standard_error("\nthread '<unnamed>' panicked at ");
  write_to_standard_error(location.file_name());
  write_to_standard_error(":");
  write_number(location.line());
  write_to_standard_error(":");
  write_number(location.column());
  write_to_standard_error(":\n");
  write_to_standard_error(message);
  write_to_standard_error("\n");
  if (style == FaultStyle::kOff) {
    if (first) {
      write_to_standard_error(kFaultNote);
      write_to_standard_error("\n");
    }
  } else {
    write_to_standard_error("stack backtrace:\n");
    // capture(1) leaves fault itself out of the frames.
    try {
      write_to_standard_error(StackTrace::capture(1).render(style == FaultStyle::kFull));
    } catch (...) {
      // No memory for the trace: the report stays without it.
    }
  }
  std::abort();
}

void install_fault_reporting() noexcept { set_fatal_error_handler(&fault); }

void memory_exhausted(std::size_t size) noexcept {
  write_to_standard_error("memory allocation of ");
  write_number(size);
  write_to_standard_error(" bytes failed\n");
  std::abort();
}

}  // namespace morva
