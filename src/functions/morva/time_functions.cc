// The time functions: str_to_date, date_to_str, truncate_to_day, ms_to_date,
// now_date and now_ms. Each binds its arguments, runs the pure time core and
// converts the result; the core's failures become RuntimeError.
#include <cstring>

#include "bridge/arguments.h"
#include "bridge/datetime_api.h"
#include "bridge/datetime_conversion.h"
#include "fault/fault.h"
#include "fault/module_error.h"
#include "core/date_text_formatting.h"
#include "core/date_text_parsing.h"
#include "core/datetime_fields.h"
#include "core/day_truncation.h"
#include "core/realtime_clock.h"
#include "functions/morva/functions.h"

namespace morva {
namespace {

[[gnu::cold]] std::unexpected<PythonError> fail_module(std::string_view message) {
  return fail(module_error_to_python(ModuleError(message)));
}

// Each function below answers the common case from the fields of its result
// directly; every other case goes through a UtcInstant, which also gives the
// errors. The core's tests and the fuzzer hold both ways to the same result.

Result<PyRef> str_to_date(std::string_view text) {
  if (std::optional<DateTimeFields> plain = parse_plain_utc_text(text)) [[likely]] {
    return datetime_from_fields(*plain);
  }
  auto instant = parse_date_text(text);
  if (!instant) [[unlikely]] return fail_module(date_text_error_message(instant.error()));
  return instant_to_datetime(*instant);
}

// The text of `fields` as a new ASCII str.
PyRef date_text_object(const DateTimeFields& fields) {
  DateText text = format_date_text(fields);
  std::string_view bytes = text.view();
  PyRef result = certain(PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127));
  std::memcpy(PyUnicode_DATA(result.get()), bytes.data(), bytes.size());
  return result;
}

Result<PyRef> date_to_str(DateTimeFields fields) { return date_text_object(fields); }

Result<PyRef> truncate_to_day(DateTimeFields fields) {
  if (std::optional<DateTimeFields> midnight = midnight_of(fields)) [[likely]] {
    return datetime_from_fields(*midnight);
  }
  auto truncated = truncate_instant_to_day(instant_of(fields));
  if (!truncated) [[unlikely]] return fail_module(kStampOverflowMessage);
  return instant_to_datetime(*truncated);
}

Result<PyRef> ms_to_date(std::int64_t milliseconds) {
  if (auto fields = datetime_fields_from_unix_ms(milliseconds)) [[likely]] {
    return datetime_from_fields(*fields);
  }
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
  if (auto fields = datetime_fields_from_unix(now->seconds, now->nanoseconds)) [[likely]] {
    return datetime_from_fields(*fields);
  }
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

// The shortcuts: the commonest call of each function, answered from the
// fields of its argument or of its result with nothing bound and nothing
// checked twice. Each gives exactly what its function gives (the core's tests
// and the fuzzer hold the fields paths to the instant paths), and passes
// every other call on.

// str_to_date("YYYY-MM-DDTHH:MM:SSZ"), an ASCII str.
std::optional<PyObject*> str_to_date_shortcut(PyObject* const* args) noexcept {
  PyObject* text = args[0];
  if (!PyUnicode_Check(text) || !PyUnicode_IS_COMPACT_ASCII(text)) return std::nullopt;
  // A compact ASCII str keeps its characters, which are its UTF-8 bytes,
  // right after its header.
  std::optional<DateTimeFields> fields = parse_plain_utc_text(std::string_view(
      reinterpret_cast<const char*>(reinterpret_cast<PyASCIIObject*>(text) + 1),
      static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))));
  if (!fields) return std::nullopt;
  return new_datetime(*fields);
}

// date_to_str(d) of an exact datetime in timezone.utc.
std::optional<PyObject*> date_to_str_shortcut(PyObject* const* args) noexcept {
  std::optional<DateTimeFields> fields = plain_utc_datetime_fields(args[0]);
  if (!fields) return std::nullopt;
  return date_text_object(*fields).release();
}

// truncate_to_day(d) of an exact datetime in timezone.utc, years 1678 to 2261.
std::optional<PyObject*> truncate_to_day_shortcut(PyObject* const* args) noexcept {
  std::optional<DateTimeFields> fields = plain_utc_datetime_fields(args[0]);
  if (!fields) return std::nullopt;
  std::optional<DateTimeFields> midnight = midnight_of(*fields);
  if (!midnight) return std::nullopt;
  return new_datetime(*midnight);
}

// ms_to_date(ts) of an exact int within the datetime years.
std::optional<PyObject*> ms_to_date_shortcut(PyObject* const* args) noexcept {
  PyObject* milliseconds = args[0];
  if (!PyLong_CheckExact(milliseconds)) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(milliseconds, &overflow);
  if (overflow != 0) return std::nullopt;
  std::optional<DateTimeFields> fields = datetime_fields_from_unix_ms(value);
  if (!fields) return std::nullopt;
  return new_datetime(*fields);
}

constexpr Signature<AsText> kStrToDate{"str_to_date", {"s"}};
constexpr Signature<AsDateTimeFields> kDateToStr{"date_to_str", {"d"}};
constexpr Signature<AsDateTimeFields> kTruncateToDay{"truncate_to_day", {"date"}};
constexpr Signature<AsInt64> kMsToDate{"ms_to_date", {"ts"}};

}  // namespace


PyMethodDef truncate_to_day_method = {
    "truncate_to_day",
    host_function(fastcall<kTruncateToDay, truncate_to_day_shortcut, truncate_to_day>),
    kFastKeywords, "truncate_to_day(date)\n--\n\n截断日期到天"};
PyMethodDef str_to_date_method = {
    "str_to_date", host_function(fastcall<kStrToDate, str_to_date_shortcut, str_to_date>),
    kFastKeywords, "str_to_date(s)\n--\n\n字符串转日期"};
PyMethodDef date_to_str_method = {
    "date_to_str", host_function(fastcall<kDateToStr, date_to_str_shortcut, date_to_str>),
    kFastKeywords, "date_to_str(d)\n--\n\n日期转字符串"};
PyMethodDef ms_to_date_method = {
    "ms_to_date", host_function(fastcall<kMsToDate, ms_to_date_shortcut, ms_to_date>),
    kFastKeywords, "ms_to_date(ts)\n--\n\n时间戳转日期"};
PyMethodDef now_date_method = {"now_date", host_function(noargs<now_date>), METH_NOARGS,
                               "now_date()\n--\n\n获取当前时间"};
PyMethodDef now_ms_method = {"now_ms", host_function(noargs<now_ms>), METH_NOARGS,
                             "now_ms()\n--\n\n获取当前时间戳"};

}  // namespace morva
