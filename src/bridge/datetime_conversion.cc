#include "bridge/datetime_conversion.h"

#include "bridge/thread_safety.h"

#include <optional>

#include "bridge/datetime_api.h"
#include "fault/fault.h"
#include "core/text_concat.h"

namespace morva {

PyDateTime_CAPI* load_datetime_api() {
  if (void* capsule = PyCapsule_Import("datetime.datetime_CAPI", 1)) {
    PyDateTime_CAPI* expected = nullptr;
    datetime_api_slot.compare_exchange_strong(expected, static_cast<PyDateTime_CAPI*>(capsule));
  }
  PyDateTime_CAPI* api = datetime_api_slot.load();
  if (api == nullptr) fault_with("failed to import `datetime` C API", fetch_python_error());
  return api;
}

namespace {

Result<bool> equals_utc(PyObject* tzinfo, PyObject* utc) {
  if (tzinfo == utc) return true;
  PyRef equal = PyRef::steal(PyObject_RichCompare(tzinfo, utc, Py_EQ));
  if (!equal) return fail(fetch_python_error());
  int truth = PyObject_IsTrue(equal.get());
  if (truth < 0) return fail(fetch_python_error());
  return truth == 1;
}

}  // namespace

Result<DateTimeFields> AsDateTimeFields::convert(PyObject* object) {
  PyDateTime_CAPI* api = datetime_api();
  if (!PyObject_TypeCheck(object, api->DateTimeType)) [[unlikely]] {
    return fail(PythonError::type_mismatch(object, "PyDateTime"));
  }
  if (!_PyDateTime_HAS_TZINFO(object)) [[unlikely]] {
    return fail(PyExc_TypeError, "expected a datetime with non-None tzinfo");
  }
  if (PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(object); tzinfo != api->TimeZone_UTC) {
    Result<bool> utc = equals_utc(tzinfo, api->TimeZone_UTC);
    if (!utc) return fail(std::move(utc.error()));
    if (!*utc) return fail(PyExc_ValueError, "expected datetime.timezone.utc");
  }
  const DateTimeFields fields = stored_datetime_fields(object);
  // The host hands over valid fields only; the checks guard the invariant,
  // and only a refusal looks at which part was wrong.
  const bool date_valid = fields.year >= kMinInstantYear && fields.year <= kMaxInstantYear &&
                          is_valid_date(fields.year, fields.month, fields.day);
  if (!date_valid || fields.hour > 23 || fields.minute > 59 || fields.second > 59 ||
      fields.microsecond > 999999) [[unlikely]] {
    return fail(PyExc_ValueError,
                date_valid ? "invalid or out-of-range time" : "invalid or out-of-range date");
  }
  return fields;
}

Result<PyRef> datetime_from_fields(const DateTimeFields& fields) {
  PyObject* result = new_datetime(fields);
  if (result == nullptr) [[unlikely]] return fail(fetch_python_error());
  return PyRef::steal(result);
}


namespace {

// The tzinfo's utcoffset(dt), checked as datetime.utcoffset() checks it:
// None, or a timedelta strictly within one day (so that the offset moves the
// date by one day at most). The tzinfo is asked directly, as datetime asks
// it, so a datetime subclass's own utcoffset() is not consulted. Whatever the
// tzinfo's code raises passes unchanged; the refusals of its result are the
// module's own errors, with datetime's texts.
Result<PyRef> checked_utcoffset(PyDateTime_CAPI* api, PyObject* tzinfo, PyObject* datetime) {
  static ProcessObject utcoffset_name;
  PyObject* name = utcoffset_name.get([] { return PyUnicode_InternFromString("utcoffset"); });
  if (name == nullptr) return fail(fetch_python_error());
  PyRef offset = PyRef::steal(PyObject_CallMethodOneArg(tzinfo, name, datetime));
  if (!offset) return fail(fetch_python_error());
  if (offset.get() == Py_None) return offset;
  if (!PyObject_TypeCheck(offset.get(), api->DeltaType)) {
    return fail(PyExc_TypeError, concat({"tzinfo.utcoffset() must return None or timedelta, not '",
                                         Py_TYPE(offset.get())->tp_name, "'"}));
  }
  const int days = PyDateTime_DELTA_GET_DAYS(offset.get());
  if (days < -1 || days >= 1 ||
      (days == -1 && PyDateTime_DELTA_GET_SECONDS(offset.get()) == 0 &&
       PyDateTime_DELTA_GET_MICROSECONDS(offset.get()) == 0)) {
    // timedelta's own repr: a subclass's __repr__ is user code.
    PyRef shown = PyRef::steal(api->DeltaType->tp_repr(offset.get()));
    if (!shown) return fail(fetch_python_error());
    return fail(PyExc_ValueError,
                concat({"offset must be a timedelta strictly between -timedelta(hours=24) and "
                        "timedelta(hours=24), not ",
                        render_object(shown.get()), "."}));
  }
  return offset;
}

// The nanoseconds past the microsecond that a datetime subclass holds in an
// int attribute `nanosecond` (pandas.Timestamp's), 0 to 999; 0 when it has
// none (reading it raises AttributeError). Reading it may run Python code (a
// property): whatever that raises passes unchanged.
[[gnu::cold]] Result<std::uint32_t> subclass_nanosecond(PyObject* datetime) {
  static ProcessObject nanosecond_name;
  PyObject* name = nanosecond_name.get([] { return PyUnicode_InternFromString("nanosecond"); });
  if (name == nullptr) return fail(fetch_python_error());
  PyRef value = PyRef::steal(PyObject_GetAttr(datetime, name));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_python_error());
    PyErr_Clear();
    return 0;
  }
  constexpr std::string_view kExpected = "nanosecond must be an int from 0 to 999, not ";
  if (!PyLong_Check(value.get())) {
    return fail(PyExc_TypeError, concat({kExpected, "'", qualified_type_name(value.get()), "'"}));
  }
  int overflow = 0;
  const long long nanosecond = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
  if (overflow != 0 || nanosecond < 0 || nanosecond > 999) {
    return fail(PyExc_ValueError, concat({kExpected, render_int(value.get())}));
  }
  return static_cast<std::uint32_t>(nanosecond);
}

// A datetime (or subclass) as its UTC instant, to the microsecond.
[[gnu::always_inline]] inline Result<UtcInstant> datetime_to_utc(PyDateTime_CAPI* api,
                                                                 PyObject* object) {
  constexpr std::int64_t kMicrosPerSecond = 1000000;
  constexpr std::int64_t kMicrosPerDay = std::int64_t{kSecondsPerDay} * kMicrosPerSecond;
  const DateTimeFields local = stored_datetime_fields(object);
  // Local time of day minus the offset, in microseconds.
  std::int64_t micros = (local.hour * std::int64_t{3600} + local.minute * 60 + local.second) *
                            kMicrosPerSecond + local.microsecond;
  if (!_PyDateTime_HAS_TZINFO(object)) [[unlikely]] {
    return fail(PyExc_TypeError, "expected a datetime with non-None tzinfo");
  }
  if (PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(object); tzinfo != api->TimeZone_UTC) {
    Result<PyRef> offset = checked_utcoffset(api, tzinfo, object);
    if (!offset) return fail(std::move(offset.error()));
    if (offset->get() == Py_None) {
      return fail(PyExc_TypeError, "expected a datetime with non-None tzinfo");
    }
    micros -= (PyDateTime_DELTA_GET_DAYS(offset->get()) * std::int64_t{kSecondsPerDay} +
               PyDateTime_DELTA_GET_SECONDS(offset->get())) * kMicrosPerSecond +
              PyDateTime_DELTA_GET_MICROSECONDS(offset->get());
  }
  const std::int64_t within_day = floor_mod(micros, kMicrosPerDay);
  std::optional<UtcInstant> instant = UtcInstant::from_day(
      days_from_civil({local.year, local.month, local.day}) + floor_div(micros, kMicrosPerDay),
      static_cast<std::uint32_t>(within_day / kMicrosPerSecond),
      static_cast<std::uint32_t>(within_day % kMicrosPerSecond) * 1000);
  if (!instant) [[unlikely]] fault("a datetime lies outside the UtcInstant range");
  return *instant;
}

// Any other object: a datetime subclass, with its nanoseconds, or the
// TypeError.
[[gnu::cold, gnu::noinline]] Result<UtcInstant> other_to_utc(PyDateTime_CAPI* api,
                                                             PyObject* object) {
  if (!PyType_IsSubtype(Py_TYPE(object), api->DateTimeType)) {
    return fail(PyExc_TypeError, "expected a datetime, not '" + qualified_type_name(object) + "'");
  }
  Result<UtcInstant> instant = datetime_to_utc(api, object);
  if (!instant) return instant;
  Result<std::uint32_t> nanosecond = subclass_nanosecond(object);
  if (!nanosecond) return fail(std::move(nanosecond.error()));
  instant->fraction += *nanosecond;  // within the microsecond: below one second
  return instant;
}

}  // namespace

Result<UtcInstant> aware_datetime_to_utc(PyObject* object) {
  PyDateTime_CAPI* api = datetime_api();
  if (!Py_IS_TYPE(object, api->DateTimeType)) [[unlikely]] return other_to_utc(api, object);
  return datetime_to_utc(api, object);
}

PyObject* leap_second_datetime(const UtcInstant& instant) noexcept {
  PyObject* result = new_datetime(fields_of(instant));
  if (result != nullptr &&
      PyErr_WarnEx(PyExc_UserWarning,
                   "ignored leap-second, `datetime` does not support leap-seconds", 0) < 0) {
    PyErr_WriteUnraisable(result);
  }
  return result;
}

Result<PyRef> instant_to_datetime(const UtcInstant& instant) {
  PyObject* result = new_instant_datetime(instant);
  if (result == nullptr) [[unlikely]] return fail(fetch_python_error());
  return PyRef::steal(result);
}

}  // namespace morva
