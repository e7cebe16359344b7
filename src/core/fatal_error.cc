/*
 * Holds the process-wide fatal error handler. When no handler is installed, or the installed one
 * returns, it writes the message to file descriptor 2 and aborts.
 */
#include "core/fatal_error.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace morva {
namespace {

// Atomic, so that threads can install and read the handler without a lock.
std::atomic<FatalErrorHandler> installed_handler{nullptr};

}  // namespace

void write_to_standard_error(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(2, text.data(), text.size());
    // A failed or zero-byte write ends the loop, so a closed descriptor cannot keep it spinning.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void set_fatal_error_handler(FatalErrorHandler handler) noexcept {
  installed_handler.store(handler, std::memory_order_release);
}

void fatal_error(std::string_view message, std::source_location location) noexcept {
  if (FatalErrorHandler handler = installed_handler.load(std::memory_order_acquire)) {
    handler(message, location);
  }
  // No handler, or one that returned against its contract.
  write_to_standard_error("fatal error at ");
  // Only the file name is written, not the line or the function.
  write_to_standard_error(location.file_name());
  write_to_standard_error(": ");
  write_to_standard_error(message);
  write_to_standard_error("\n");
  std::abort();
}

}  // namespace morva
