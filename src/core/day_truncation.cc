#include "core/day_truncation.h"

namespace morva {
namespace {

constexpr std::int64_t kNanosPerDay = std::int64_t{kSecondsPerDay} * kNanosPerSecond;

}  // namespace

std::expected<std::int64_t, StampOverflow> nanosecond_stamp(const UtcInstant& instant) noexcept {
  std::int64_t seconds = instant.unix_seconds();
  std::int64_t fraction = instant.fraction;
  if (seconds < 0) {
    seconds += 1;
    fraction -= kNanosPerSecond;
  }
  std::int64_t stamp;
  if (__builtin_mul_overflow(seconds, std::int64_t{kNanosPerSecond}, &stamp) ||
      __builtin_add_overflow(stamp, fraction, &stamp)) {
    return std::unexpected(StampOverflow{});
  }
  return stamp;
}

std::expected<UtcInstant, StampOverflow> truncate_instant_to_day(const UtcInstant& instant) noexcept {
  auto stamp = nanosecond_stamp(instant);
  if (!stamp) return std::unexpected(stamp.error());
  const std::int64_t r = *stamp % kNanosPerDay;  // truncating: the stamp's sign
  if (r == 0) return instant;
  const std::int64_t amount = r > 0 ? r : kNanosPerDay + r;  // 0 < amount < one day

  // Take `amount` off the calendar value, borrowing second and day.
  std::int64_t fraction = std::int64_t{instant.fraction} - amount % kNanosPerSecond;
  std::int64_t seconds = std::int64_t{instant.seconds} - amount / kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    seconds -= 1;
  }
  CivilDate date = instant.date;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    date = civil_from_days(instant.day_number() - 1);
  }
  return UtcInstant{date, static_cast<std::uint32_t>(seconds),
                    static_cast<std::uint32_t>(fraction)};
}

}  // namespace morva
