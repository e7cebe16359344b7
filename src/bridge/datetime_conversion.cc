#include "bridge/datetime_conversion.h"

// datetime.h defines a per-file PyDateTimeAPI pointer; the module keeps its
// own process-wide one below instead and uses only the header's types and
// field accessors.
#include <datetime.h>

#include <atomic>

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
