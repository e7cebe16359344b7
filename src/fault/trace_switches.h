// Environment switches that decide, once per process, how errors and faults
// show stack traces.
//
//   MORVA_LIB_BACKTRACE  library switch: when set to valid UTF-8 it alone
//                        decides whether a ModuleError captures a trace
//                        (on unless the value is exactly "0").
//   MORVA_BACKTRACE      general switch: decides the error trace when the
//                        library switch is unset, and always decides the
//                        fault style: unset or "0" off, "full" full, any
//                        other value short.
//
// Each decision is read from the environment the first time it is needed and
// never changes afterwards; two threads deciding at once reach the same
// result. Pure C++: no Python.h.
#pragma once

#include <optional>
#include <string_view>

#include <morva/utf8_validation.h>

namespace morva {

inline constexpr const char* kGeneralTraceSwitch = "MORVA_BACKTRACE";
inline constexpr const char* kLibraryTraceSwitch = "MORVA_LIB_BACKTRACE";

enum class FaultStyle : unsigned char { kOff = 1, kShort = 2, kFull = 3 };

// Whether creating a ModuleError walks the stack. Decided at the first call.
bool error_trace_enabled() noexcept;

// How a fault report shows the stack. Decided at the first call.
FaultStyle fault_trace_style() noexcept;

// The pure decision rules, exposed for tests. A switch is given as its value,
// or nullopt when unset.
bool decide_error_trace(std::optional<std::string_view> library,
                        std::optional<std::string_view> general) noexcept;
FaultStyle decide_fault_style(std::optional<std::string_view> general) noexcept;

}  // namespace morva
