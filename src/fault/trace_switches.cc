#include "fault/trace_switches.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace morva {
namespace {

std::optional<std::string_view> read_switch(const char* name) noexcept {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// 0 means undecided; any other value is the decision.
std::atomic<std::uint8_t> error_trace_decision{0};
std::atomic<std::uint8_t> fault_style_decision{0};

}  // namespace

bool decide_error_trace(std::optional<std::string_view> library,
                        std::optional<std::string_view> general) noexcept {
  if (library && is_valid_utf8(*library)) return *library != "0";
  if (general && is_valid_utf8(*general)) return *general != "0";
  return false;
}

FaultStyle decide_fault_style(std::optional<std::string_view> general) noexcept {
  if (!general || *general == "0") return FaultStyle::kOff;
  if (*general == "full") return FaultStyle::kFull;
  return FaultStyle::kShort;
}

bool error_trace_enabled() noexcept {
  std::uint8_t decided = error_trace_decision.load(std::memory_order_relaxed);
  if (decided == 0) {
    decided = decide_error_trace(read_switch(kLibraryTraceSwitch),
                                 read_switch(kGeneralTraceSwitch)) ? 2 : 1;
    std::uint8_t expected = 0;
    if (!error_trace_decision.compare_exchange_strong(expected, decided)) {
      decided = expected;
    }
  }
  return decided == 2;
}

FaultStyle fault_trace_style() noexcept {
  std::uint8_t decided = fault_style_decision.load(std::memory_order_relaxed);
  if (decided == 0) {
    decided = static_cast<std::uint8_t>(
        decide_fault_style(read_switch(kGeneralTraceSwitch)));
    std::uint8_t expected = 0;
    if (!fault_style_decision.compare_exchange_strong(expected, decided)) {
      decided = expected;
    }
  }
  return static_cast<FaultStyle>(decided);
}

}  // namespace morva
