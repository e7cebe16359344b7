/*
 * Reads CLOCK_REALTIME and turns a failed call or an out-of-range nanosecond field into a fatal
 * error, so a returned reading always has nanoseconds from 0 to 999999999.
 */
#include "core/realtime_clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/fatal_error.h"

namespace morva {

ClockReading read_realtime_clock() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) [[unlikely]] {
    // errno is saved first, since building the message may overwrite it.
    int error = errno;
    fatal_error(std::string("clock_gettime(CLOCK_REALTIME) failed: ") + std::strerror(error));
  }
  if (now.tv_nsec < 0 || now.tv_nsec >= 1000000000) [[unlikely]] {
    fatal_error("clock_gettime(CLOCK_REALTIME) reported nanoseconds outside 0 to 999999999");
  }
  return ClockReading{static_cast<std::int64_t>(now.tv_sec),
                      static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace morva
