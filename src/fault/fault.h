// Faults: the reaction to a broken invariant or an exhausted resource. A fault
// is never a Python exception; it writes a report to file descriptor 2 and
// ends the process with abort(). Valid use never reaches one. Pure C++.
//
// Report layout, written under a process-wide lock:
//
//   \n
//   thread '<unnamed>' panicked at <file>:<line>:<column>:\n
//   <message>\n
//   then, by the fault style of MORVA_BACKTRACE:
//     off:   on the first fault of the process only, one note naming
//            MORVA_BACKTRACE=1;
//     short: "stack backtrace:\n" and the frames by name;
//     full:  "stack backtrace:\n" and the frames with their addresses.
#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

namespace morva {

inline constexpr std::string_view kFaultNote =
    "note: run with `MORVA_BACKTRACE=1` environment variable to display a "
    "backtrace";

[[noreturn]] void fault(
    std::string_view message,
    std::source_location location = std::source_location::current()) noexcept;

// Makes `fault` the core's fatal-error handler, so that a broken invariant
// of the core ends in this report too. Each extension module calls it when it
// initialises.
void install_fault_reporting() noexcept;

// The module's own storage could not be obtained: writes
// "memory allocation of <size> bytes failed\n" and aborts, without a report.
[[noreturn]] void memory_exhausted(std::size_t size) noexcept;

}  // namespace morva
