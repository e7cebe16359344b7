// The interpreter's datetime C API table, loaded once per process on first
// use (a host that cannot give it is a fault), and the construction of a
// datetime in UTC from it, inline: the hot time functions end in it.
//
// datetime.h also defines a per-file PyDateTimeAPI pointer; the module keeps
// its own process-wide slot below instead and uses only the header's types
// and field accessors.
#pragma once

#include <Python.h>
#include <datetime.h>

#include <atomic>
#include <optional>

#include "core/datetime_fields.h"

namespace morva {

inline std::atomic<PyDateTime_CAPI*> datetime_api_slot{nullptr};

// Imports the table and fills the slot, or faults.
[[gnu::cold, gnu::noinline]] PyDateTime_CAPI* load_datetime_api();

inline PyDateTime_CAPI* datetime_api() {
  PyDateTime_CAPI* api = datetime_api_slot.load(std::memory_order_acquire);
  return api != nullptr ? api : load_datetime_api();
}

// The fields of a datetime in the layout datetime.h reads them from, with an
// unknown hash and fold 0.
inline void write_datetime_fields(PyDateTime_DateTime* made, const DateTimeFields& fields) noexcept {
  made->hashcode = -1;
  // Byte by byte, through a volatile view: compilers otherwise merge the ten
  // stores into one word built with twice the instructions, in the loop that
  // makes a datetime a bar.
  volatile unsigned char* data = made->data;
  data[0] = static_cast<unsigned char>(fields.year >> 8);
  data[1] = static_cast<unsigned char>(fields.year & 0xFF);
  data[2] = fields.month;
  data[3] = fields.day;
  data[4] = fields.hour;
  data[5] = fields.minute;
  data[6] = fields.second;
  data[7] = static_cast<unsigned char>(fields.microsecond >> 16);
  data[8] = static_cast<unsigned char>((fields.microsecond >> 8) & 0xFF);
  data[9] = static_cast<unsigned char>(fields.microsecond & 0xFF);
  made->fold = 0;
}

// An aware datetime of the host's own type from its allocator, holding
// timezone.utc, its date and time not yet written: write_datetime_fields
// must fill it before anything else sees it. Null with the error set.
inline PyDateTime_DateTime* new_utc_datetime_object(PyDateTime_CAPI* api) noexcept {
  PyTypeObject* type = api->DateTimeType;
  auto* made = reinterpret_cast<PyDateTime_DateTime*>(type->tp_alloc(type, /*aware=*/1));
  if (made == nullptr) [[unlikely]] return nullptr;
  made->hastzinfo = 1;
  made->tzinfo = Py_NewRef(api->TimeZone_UTC);
  return made;
}

// A new datetime of these fields in UTC (fold 0): a new reference, or
// nullptr with the host's ValueError pending (years outside 1 to 9999).
//
// Within the years 1 to 9999 (every other field is valid by the fields'
// invariants) the object is made as the host's own constructor makes it,
// without the table's argument checks: the type's allocator for an aware
// datetime, then the fields in the layout datetime.h reads them from, an
// unknown hash, fold 0, and timezone.utc. A strategy loop makes one a bar.
// Any other year takes the host's constructor, for its own error.
inline PyObject* new_datetime(const DateTimeFields& fields) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (fields.year >= 1 && fields.year <= 9999) [[likely]] {
    PyDateTime_DateTime* made = new_utc_datetime_object(api);
    if (made != nullptr) [[likely]] write_datetime_fields(made, fields);
    return reinterpret_cast<PyObject*>(made);
  }
  return api->DateTime_FromDateAndTimeAndFold(
      fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second,
      static_cast<int>(fields.microsecond), api->TimeZone_UTC, 0, api->DateTimeType);
}

// The fields a datetime (or subclass) holds, as the host stores them.
inline DateTimeFields stored_datetime_fields(PyObject* datetime) noexcept {
  return DateTimeFields{PyDateTime_GET_YEAR(datetime),
                        static_cast<std::uint8_t>(PyDateTime_GET_MONTH(datetime)),
                        static_cast<std::uint8_t>(PyDateTime_GET_DAY(datetime)),
                        static_cast<std::uint8_t>(PyDateTime_DATE_GET_HOUR(datetime)),
                        static_cast<std::uint8_t>(PyDateTime_DATE_GET_MINUTE(datetime)),
                        static_cast<std::uint8_t>(PyDateTime_DATE_GET_SECOND(datetime)),
                        static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(datetime))};
}

// For shortcuts: the fields of a datetime whose type is exactly
// datetime.datetime and whose tzinfo is datetime.timezone.utc itself (such
// fields are valid by the host's own invariant); nullopt for any other
// object, which then takes the path of AsDateTimeFields. Calls no tzinfo.
inline std::optional<DateTimeFields> plain_utc_datetime_fields(PyObject* object) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (!Py_IS_TYPE(object, api->DateTimeType) || !_PyDateTime_HAS_TZINFO(object) ||
      PyDateTime_DATE_GET_TZINFO(object) != api->TimeZone_UTC) {
    return std::nullopt;
  }
  return stored_datetime_fields(object);
}

}  // namespace morva
