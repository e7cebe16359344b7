// The time functions: str_to_date, date_to_str, truncate_to_day, ms_to_date,
// now_date and now_ms. Each binds its arguments, runs the pure time core and
// converts the result; the core's failures become RuntimeError.
#include <cstring>

#include "bridge/arguments.h"
#include "bridge/fault.h"
#include "bridge/module_error.h"
#include "core/date_text_formatting.h"
#include "core/date_text_parsing.h"
#include "bridge/datetime_conversion.h"
#include "core/day_truncation.h"
#include "functions/module_functions.h"
#include "core/realtime_clock.h"

namespace morva {
namespace {

[[gnu::cold]] std::unexpected<PythonError> fail_module(std::string_view message) {
  return fail(module_error_to_python(ModuleError(message)));
}

Result<PyRef> str_to_date(std::string_view text) {
  auto instant = parse_date_text(text);
  if (!instant) [[unlikely]] return fail_module(date_text_error_message(instant.error()));
  return instant_to_datetime(*instant);
}

Result<PyRef> date_to_str(UtcInstant instant) {
  DateText text = format_date_text(instant);
  std::string_view bytes = text.view();
  PyRef result = certain(PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127));
  std::memcpy(PyUnicode_DATA(result.get()), bytes.data(), bytes.size());
  return result;
}

Result<PyRef> truncate_to_day(UtcInstant instant) {
  auto midnight = truncate_instant_to_day(instant);
  if (!midnight) [[unlikely]] return fail_module(kStampOverflowMessage);
  return instant_to_datetime(*midnight);
}

Result<PyRef> ms_to_date(std::int64_t milliseconds) {
  auto instant = UtcInstant::from_unix_ms(milliseconds);
  if (!instant) [[unlikely]] return fail_module("时间戳转换失败");
  return instant_to_datetime(*instant);
}

// The clock since the Unix epoch; a clock before 1970 has no result.
Result<ClockReading> clock_since_epoch() {
  ClockReading now = read_realtime_clock();
  if (now.seconds < 0) [[unlikely]] return fail_module("system time before Unix epoch");
  return now;
}

Result<PyRef> now_date() {
  Result<ClockReading> now = clock_since_epoch();
  if (!now) [[unlikely]] return fail(std::move(now.error()));
  auto instant = UtcInstant::from_unix(now->seconds, now->nanoseconds);
  if (!instant) [[unlikely]] fault("the real-time clock reads beyond year 262142");
  return instant_to_datetime(*instant);
}

Result<PyRef> now_ms() {
  Result<ClockReading> now = clock_since_epoch();
  if (!now) [[unlikely]] return fail(std::move(now.error()));
  std::int64_t milliseconds;
  if (__builtin_mul_overflow(now->seconds, std::int64_t{1000}, &milliseconds)) [[unlikely]] {
    fault("the real-time clock reads beyond the millisecond range");
  }
  return certain(PyLong_FromLongLong(milliseconds + now->nanoseconds / 1000000));
}

constexpr Signature<AsText> kStrToDate{"str_to_date", {"s"}};
constexpr Signature<AsInstant> kDateToStr{"date_to_str", {"d"}};
constexpr Signature<AsInstant> kTruncateToDay{"truncate_to_day", {"date"}};
constexpr Signature<AsInt64> kMsToDate{"ms_to_date", {"ts"}};

}  // namespace

PyMethodDef truncate_to_day_method = {
    "truncate_to_day", host_function(fastcall<kTruncateToDay, truncate_to_day>),
    METH_FASTCALL | METH_KEYWORDS, "truncate_to_day(date)\n--\n\n截断日期到天"};
PyMethodDef str_to_date_method = {"str_to_date", host_function(fastcall<kStrToDate, str_to_date>),
                                  METH_FASTCALL | METH_KEYWORDS,
                                  "str_to_date(s)\n--\n\n字符串转日期"};
PyMethodDef date_to_str_method = {"date_to_str", host_function(fastcall<kDateToStr, date_to_str>),
                                  METH_FASTCALL | METH_KEYWORDS,
                                  "date_to_str(d)\n--\n\n日期转字符串"};
PyMethodDef ms_to_date_method = {"ms_to_date", host_function(fastcall<kMsToDate, ms_to_date>),
                                 METH_FASTCALL | METH_KEYWORDS,
                                 "ms_to_date(ts)\n--\n\n时间戳转日期"};
PyMethodDef now_date_method = {"now_date", host_function(noargs<now_date>), METH_NOARGS,
                               "now_date()\n--\n\n获取当前时间"};
PyMethodDef now_ms_method = {"now_ms", host_function(noargs<now_ms>), METH_NOARGS,
                             "now_ms()\n--\n\n获取当前时间戳"};

}  // namespace morva
