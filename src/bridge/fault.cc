#include "bridge/fault.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bridge/stack_trace.h"
#include "bridge/trace_switches.h"
#include "core/fatal_error.h"

namespace morva {
namespace {

std::mutex report_lock;
std::atomic<bool> faulted_before{false};

// Errors while writing the report are ignored: the process ends anyway.
void write_all(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(2, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_number(unsigned long value) noexcept {
  char digits[24];  // enough for any 64-bit value
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  write_all(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

void fault(std::string_view message, std::source_location location) noexcept {
  FaultStyle style = fault_trace_style();
  std::lock_guard<std::mutex> hold(report_lock);
  bool first = !faulted_before.exchange(true);
  write_all("\nthread '<unnamed>' panicked at ");
  write_all(location.file_name());
  write_all(":");
  write_number(location.line());
  write_all(":");
  write_number(location.column());
  write_all(":\n");
  write_all(message);
  write_all("\n");
  if (style == FaultStyle::kOff) {
    if (first) {
      write_all(kFaultNote);
      write_all("\n");
    }
  } else {
    write_all("stack backtrace:\n");
    try {
      write_all(StackTrace::capture(1).render(style == FaultStyle::kFull));
    } catch (...) {
      // No memory for the trace: the report stays without it.
    }
  }
  std::abort();
}

void install_fault_reporting() noexcept { set_fatal_error_handler(&fault); }

void memory_exhausted(std::size_t size) noexcept {
  write_all("memory allocation of ");
  write_number(size);
  write_all(" bytes failed\n");
  std::abort();
}

}  // namespace morva
