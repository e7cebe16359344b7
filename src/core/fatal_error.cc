#include "core/fatal_error.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace morva {
namespace {

std::atomic<FatalErrorHandler> installed_handler{nullptr};

void write_all(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(2, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void set_fatal_error_handler(FatalErrorHandler handler) noexcept {
  installed_handler.store(handler, std::memory_order_release);
}

void fatal_error(std::string_view message, std::source_location location) noexcept {
  if (FatalErrorHandler handler = installed_handler.load(std::memory_order_acquire)) {
    handler(message, location);
  }
  // No handler, or one that returned against its contract.
  write_all("fatal error at ");
  write_all(location.file_name());
  write_all(": ");
  write_all(message);
  write_all("\n");
  std::abort();
}

}  // namespace morva
