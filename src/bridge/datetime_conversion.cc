#include "bridge/datetime_conversion.h"

// datetime.h defines a per-file PyDateTimeAPI pointer; the module keeps its
// own process-wide one below instead and uses only the header's types and
// field accessors.
#include <datetime.h>

#include <atomic>
#include <optional>

#include "bridge/fault.h"

namespace morva {
namespace {

std::atomic<PyDateTime_CAPI*> api_slot{nullptr};

[[gnu::cold, gnu::noinline]] PyDateTime_CAPI* load_api() {
  if (void* capsule = PyCapsule_Import("datetime.datetime_CAPI", 1)) {
    PyDateTime_CAPI* expected = nullptr;
    api_slot.compare_exchange_strong(expected, static_cast<PyDateTime_CAPI*>(capsule));
  }
  PyDateTime_CAPI* api = api_slot.load();
  if (api == nullptr) fault_with("failed to import `datetime` C API", fetch_python_error());
  return api;
}

PyDateTime_CAPI* datetime_api() {
  PyDateTime_CAPI* api = api_slot.load(std::memory_order_acquire);
  return api != nullptr ? api : load_api();
}

PyObject* utcoffset_name() {
  static PyObject* const name = certain(PyUnicode_InternFromString("utcoffset")).release();
  return name;
}

Result<bool> equals_utc(PyObject* tzinfo, PyObject* utc) {
  if (tzinfo == utc) return true;
  PyRef equal = PyRef::steal(PyObject_RichCompare(tzinfo, utc, Py_EQ));
  if (!equal) return fail(fetch_python_error());
  int truth = PyObject_IsTrue(equal.get());
  if (truth < 0) return fail(fetch_python_error());
  return truth == 1;
}

}  // namespace

Result<UtcInstant> AsInstant::convert(PyObject* object) {
  PyDateTime_CAPI* api = datetime_api();
  if (!PyObject_TypeCheck(object, api->DateTimeType)) [[unlikely]] {
    return fail(PythonError::type_mismatch(object, "PyDateTime"));
  }
  if (!_PyDateTime_HAS_TZINFO(object)) [[unlikely]] {
    return fail(PyExc_TypeError, "expected a datetime with non-None tzinfo");
  }
  Result<bool> utc = equals_utc(PyDateTime_DATE_GET_TZINFO(object), api->TimeZone_UTC);
  if (!utc) return fail(std::move(utc.error()));
  if (!*utc) return fail(PyExc_ValueError, "expected datetime.timezone.utc");

  CivilDate date{PyDateTime_GET_YEAR(object), static_cast<std::uint32_t>(PyDateTime_GET_MONTH(object)),
                 static_cast<std::uint32_t>(PyDateTime_GET_DAY(object))};
  auto hour = static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(object));
  auto minute = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(object));
  auto second = static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(object));
  auto fraction = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(object)) * 1000;
  // The host hands over valid fields only; the checks guard the invariant,
  // and only a refusal looks at which part was wrong.
  auto instant = UtcInstant::make(date, hour * 3600 + minute * 60 + second, fraction);
  if (!instant || hour > 23 || minute > 59 || second > 59) [[unlikely]] {
    const bool date_valid = date.year >= kMinInstantYear && date.year <= kMaxInstantYear &&
                            is_valid_date(date.year, date.month, date.day);
    return fail(PyExc_ValueError,
                date_valid ? "invalid or out-of-range time" : "invalid or out-of-range date");
  }
  return *instant;
}

Result<UtcInstant> aware_datetime_to_utc(PyObject* object) {
  PyDateTime_CAPI* api = datetime_api();
  if (!PyObject_TypeCheck(object, api->DateTimeType)) [[unlikely]] {
    return fail(PyExc_TypeError, "expected a datetime, not '" + qualified_type_name(object) + "'");
  }
  constexpr std::int64_t kMicrosPerSecond = 1000000;
  constexpr std::int64_t kMicrosPerDay = std::int64_t{kSecondsPerDay} * kMicrosPerSecond;
  // Local time of day minus the offset, in microseconds; the offset lies
  // strictly within one day, so the result moves the date by one at most.
  std::int64_t micros = (PyDateTime_DATE_GET_HOUR(object) * std::int64_t{3600} +
                         PyDateTime_DATE_GET_MINUTE(object) * 60 +
                         PyDateTime_DATE_GET_SECOND(object)) * kMicrosPerSecond +
                        PyDateTime_DATE_GET_MICROSECOND(object);
  PyObject* tzinfo = _PyDateTime_HAS_TZINFO(object) ? PyDateTime_DATE_GET_TZINFO(object) : Py_None;
  if (tzinfo != api->TimeZone_UTC) {
    PyRef offset = tzinfo == Py_None ? PyRef::borrow(Py_None)
                                     : PyRef::steal(PyObject_CallMethodNoArgs(object, utcoffset_name()));
    if (!offset) return fail(fetch_python_error());
    if (offset.get() == Py_None) {
      return fail(PyExc_TypeError, "expected a datetime with non-None tzinfo");
    }
    micros -= (PyDateTime_DELTA_GET_DAYS(offset.get()) * std::int64_t{kSecondsPerDay} +
               PyDateTime_DELTA_GET_SECONDS(offset.get())) * kMicrosPerSecond +
              PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
  }
  const CivilDate local_date{PyDateTime_GET_YEAR(object),
                             static_cast<std::uint32_t>(PyDateTime_GET_MONTH(object)),
                             static_cast<std::uint32_t>(PyDateTime_GET_DAY(object))};
  const std::int64_t within_day = floor_mod(micros, kMicrosPerDay);
  std::optional<UtcInstant> instant = UtcInstant::from_day(
      days_from_civil(local_date) + floor_div(micros, kMicrosPerDay),
      static_cast<std::uint32_t>(within_day / kMicrosPerSecond),
      static_cast<std::uint32_t>(within_day % kMicrosPerSecond) * 1000);
  if (!instant) [[unlikely]] fault("a datetime lies outside the UtcInstant range");
  return *instant;
}

Result<PyRef> instant_to_datetime(const UtcInstant& instant) {
  PyDateTime_CAPI* api = datetime_api();
  const bool leap = instant.fraction >= kNanosPerSecond;
  const std::uint32_t nanos = leap ? instant.fraction - kNanosPerSecond : instant.fraction;
  PyRef result = PyRef::steal(api->DateTime_FromDateAndTimeAndFold(
      instant.date.year, static_cast<int>(instant.date.month), static_cast<int>(instant.date.day),
      static_cast<int>(instant.hour()), static_cast<int>(instant.minute()),
      static_cast<int>(instant.second()), static_cast<int>(nanos / 1000), api->TimeZone_UTC, 0,
      api->DateTimeType));
  if (!result) return fail(fetch_python_error());
  if (leap) [[unlikely]] {
    if (PyErr_WarnEx(PyExc_UserWarning,
                     "ignored leap-second, `datetime` does not support leap-seconds", 0) < 0) {
      PyErr_WriteUnraisable(result.get());
    }
  }
  return result;
}

}  // namespace morva
