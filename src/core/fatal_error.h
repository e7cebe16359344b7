// Fatal errors of the core: a broken invariant, or a system facility the core
// cannot do without (a clock that cannot be read). Valid use never reaches
// one, and there is no way to go on, so a fatal error never returns.
//
// The core knows nothing of how the process reports such an error: the layer
// that embeds it installs a handler once, before the core runs (the extension
// modules install the fault report). Without a handler, the message goes to
// file descriptor 2 and the process aborts. Pure C++.
#pragma once

#include <source_location>
#include <string_view>

namespace morva {

// Must not return; it is called with the message and where the error arose.
using FatalErrorHandler = void (*)(std::string_view message, std::source_location location);

// Installs `handler` for the whole process; a later call replaces it.
void set_fatal_error_handler(FatalErrorHandler handler) noexcept;

// Writes all of `text` to file descriptor 2, as far as it will take it;
// errors are ignored (the process is about to end). No allocation.
void write_to_standard_error(std::string_view text) noexcept;

[[noreturn]] void fatal_error(
    std::string_view message,
    std::source_location location = std::source_location::current()) noexcept;

}  // namespace morva
