// The Python value of a record's stored field, as its attribute read makes
// it: text as str, numbers as float or int, an instant as a datetime in UTC
// (a leap second as second 59, with a warning), a member as a new member.
// Each module finds the member classes its own way, so the member is made by
// `new_member(value)`, which gives a new reference or null with the error
// set. Gives a new reference, or null with the error set (an instant beyond
// datetime's years); a text or number that cannot be made (no memory) is a
// fault, as for any value made from a native one. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <morva/record_layout.h>

#include <cstdint>
#include <type_traits>

#include "bridge/datetime_conversion.h"
#include "bridge/python_error.h"

namespace morva {

template <typename Stored, typename NewMember>
PyObject* stored_value(const Stored& stored, NewMember&& new_member) noexcept {
  if constexpr (std::is_same_v<Stored, RecordText>) {
    return certain(PyUnicode_FromStringAndSize(stored.bytes, stored.size)).release();
  } else if constexpr (std::is_same_v<Stored, double>) {
    // The commonest read of all: certain() only when it failed.
    PyObject* value = PyFloat_FromDouble(stored);
    if (value == nullptr) [[unlikely]] certain(nullptr);
    return value;
  } else if constexpr (std::is_same_v<Stored, std::int64_t>) {
    return certain(PyLong_FromLongLong(stored)).release();
  } else if constexpr (std::is_same_v<Stored, std::int32_t>) {
    return certain(PyLong_FromLong(stored)).release();
  } else if constexpr (std::is_enum_v<Stored>) {
    return new_member(stored);
  } else if constexpr (std::is_same_v<Stored, UtcInstant>) {
    return new_instant_datetime(stored);
  } else {
    static_assert(kUnhandledKind<Stored>, "stored_value (stored_values.h): handle the field kind");
  }
}

}  // namespace morva
