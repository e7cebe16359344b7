// The system's real-time clock (clock_gettime with CLOCK_REALTIME). Pure C++.
#pragma once

#include <cstdint>

namespace morva {

struct ClockReading {
  std::int64_t seconds;      // since 1970-01-01T00:00:00Z; negative before
  std::uint32_t nanoseconds;  // 0 to 999999999
};

// A clock that cannot be read, or that reports nanoseconds outside 0 to
// 999999999, is a fatal error.
ClockReading read_realtime_clock() noexcept;

}  // namespace morva
