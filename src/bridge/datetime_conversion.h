// The conversions between Python datetime objects and UtcInstant, through
// the interpreter's datetime C API table (loaded once per process; a host
// whose table cannot be loaded is a fault).
//
// Only UTC crosses: an argument's tzinfo must compare equal to
// datetime.timezone.utc, and results carry that object itself, fold 0 and
// the microseconds cut (not rounded) from the nanoseconds.
#pragma once

#include <Python.h>

#include <optional>

#include <morva/utc_instant.h>

#include "bridge/datetime_api.h"
#include "bridge/python_error.h"
#include "core/datetime_fields.h"

namespace morva {

// A conversion kind for argument binding: a datetime.datetime (or subclass)
// whose tzinfo equals datetime.timezone.utc, as its fields (instant_of gives
// its UtcInstant). Failures:
//   TypeError  "'<T>' object cannot be converted to 'PyDateTime'"
//   TypeError  "expected a datetime with non-None tzinfo"
//   ValueError "expected datetime.timezone.utc"
//   whatever comparing the tzinfo with UTC raises, unchanged.
//   ValueError "invalid or out-of-range date" / "... time", for fields no
//              datetime holds (never, for the host's own type).
struct AsDateTimeFields {
  using Value = DateTimeFields;
  static Result<DateTimeFields> convert(PyObject* object);
};

// A new datetime of these fields in UTC (fold 0); years outside 1 to 9999
// fail with the host's ValueError.
Result<PyRef> datetime_from_fields(const DateTimeFields& fields);

// Any aware datetime.datetime (or subclass) as its UTC instant: the local
// fields minus the tzinfo's utcoffset(), which may run Python code. A
// subclass may hold nanoseconds past the microsecond in an int attribute
// `nanosecond`, 0 to 999 (pandas.Timestamp does); they are kept. It is read
// for a subclass only (a property may run Python code) and counts as 0 when
// reading it raises AttributeError. The records' conversion; morva's own
// functions take datetimes through AsDateTimeFields, which has no such
// attribute. Failures:
//   TypeError  "expected a datetime, not '<T>'"
//   TypeError  "expected a datetime with non-None tzinfo" (also when
//              utcoffset() is None)
//   TypeError  "nanosecond must be an int from 0 to 999, not '<T>'"
//   ValueError "nanosecond must be an int from 0 to 999, not <n>"
//   whatever reading `nanosecond` raises, other than AttributeError.
//   TypeError  "tzinfo.utcoffset() must return None or timedelta, not '<T>'"
//   ValueError "offset must be a timedelta strictly between ..." (datetime's
//              own texts, for an offset of a day or more)
//   whatever the tzinfo's utcoffset() raises: the exception object itself,
//              with its traceback and cause.
Result<UtcInstant> aware_datetime_to_utc(PyObject* object);

// A new datetime in UTC. Years outside 1 to 9999 fail with the host's
// ValueError. A leap second becomes second 59 with a UserWarning ("ignored
// leap-second, `datetime` does not support leap-seconds"); when the warning
// is made an error, that error goes to the unraisable hook instead and the
// datetime is still returned.
Result<PyRef> instant_to_datetime(const UtcInstant& instant);

// The same as a new reference, or null with the error set: inline for the
// common instant, which is no leap second.
[[gnu::cold]] PyObject* leap_second_datetime(const UtcInstant& instant) noexcept;
inline PyObject* new_instant_datetime(const UtcInstant& instant) noexcept {
  if (instant.fraction >= kNanosPerSecond) [[unlikely]] return leap_second_datetime(instant);
  if (instant.date.year < 1 || instant.date.year > 9999) [[unlikely]] {
    return new_datetime(fields_of(instant));  // the host's error
  }
  PyDateTime_DateTime* made = new_utc_datetime_object(datetime_api());
  if (made == nullptr) [[unlikely]] return nullptr;
  // The fields are worked out after the allocation: only the instant's
  // address lives across that call, not seven values (a strategy loop makes
  // one datetime a bar).
  write_datetime_fields(made, fields_of(instant));
  return reinterpret_cast<PyObject*>(made);
}

}  // namespace morva
