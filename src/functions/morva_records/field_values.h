// The conversion of Python values to record fields, shared by the functions
// of morva_records that take field values (the factories and replace()). Each
// value converts by its field's kind:
//   member   a member of the field's enumeration, or an int that is a
//            member's value
//   text     a str; lone surrogates are refused
//   float    a float, or an int converted as float() does
//   int      an int within the field's 64-bit or 32-bit range
//   instant  an aware datetime, converted to UTC
// A bad value is a TypeError (wrong type) or ValueError (right type, wrong
// value) whose text starts with "<Record>.<field>: ". An exception raised by
// user code on the way (a tzinfo's utcoffset()) passes as it was raised.
#pragma once

#include <morva/record_api.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridge/datetime_conversion.h"
#include "bridge/python_error.h"
#include "core/text_concat.h"

namespace morva::records {

// The field names of a record in declared order (each view's data ends in a
// NUL): the parameter names of the functions that take its fields.
template <typename Fields>
inline constexpr auto kFieldNames = apply_fields<Fields>([](const auto&... field) {
  return std::array<std::string_view, sizeof...(field)>{field.name...};
});

[[gnu::cold]] inline std::unexpected<PythonError> wrong_type(PyObject* object, std::string_view expected) {
  return fail(PyExc_TypeError,
              concat({"expected ", expected, ", not '", qualified_type_name(object), "'"}));
}

// The pending exception's text as a ValueError: a right type whose value the
// host refused (an int too large for a float, a str with lone surrogates).
[[gnu::cold]] inline std::unexpected<PythonError> refused_value() {
  return fail(PyExc_ValueError, fetch_python_error().text());
}

// The conversion of one argument to its field's C++ type. Errors carry bare
// texts; the caller names the field.
template <typename T>
struct FieldValue;

template <typename Enum>
  requires std::is_enum_v<Enum>
struct FieldValue<Enum> {
  static Result<Enum> convert(PyObject* object) {
    PyTypeObject* type = enumeration_class<Enum>();
    if (type == nullptr) [[unlikely]] return fail(fetch_python_error());
    if (Py_IS_TYPE(object, type)) return static_cast<Enum>(reinterpret_cast<EnumObject*>(object)->value);
    if (!PyLong_Check(object)) {
      return wrong_type(object, concat({"a ", kEnumName<Enum>, " member or an int"}));
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0 || value < 0 || value >= kMemberCount<Enum>) {
      return fail(PyExc_ValueError,
                  concat({render_int(object), " is no ", kEnumName<Enum>, " value"}));
    }
    return static_cast<Enum>(value);
  }
};

template <>
struct FieldValue<std::string_view> {
  static Result<std::string_view> convert(PyObject* object) {
    if (!PyUnicode_Check(object)) return wrong_type(object, "a str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return refused_value();
    return std::string_view(utf8, static_cast<std::size_t>(size));
  }
};

template <>
struct FieldValue<double> {
  static Result<double> convert(PyObject* object) {
    if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
    if (!PyLong_Check(object)) return wrong_type(object, "a float or an int");
    const double value = PyLong_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return refused_value();
    return value;
  }
};

// An int within Int's range; kRange names the range in the error.
template <typename Int, const char* kRange>
Result<Int> checked_int(PyObject* object) {
  if (!PyLong_Check(object)) return wrong_type(object, "an int");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow != 0 || value < std::numeric_limits<Int>::min() ||
      value > std::numeric_limits<Int>::max()) {
    return fail(PyExc_ValueError, concat({render_int(object), " is outside the ", kRange}));
  }
  return static_cast<Int>(value);
}

inline constexpr char kInt64Range[] = "signed 64-bit range";
inline constexpr char kInt32Range[] = "signed 32-bit range";

template <>
struct FieldValue<std::int64_t> {
  static Result<std::int64_t> convert(PyObject* object) {
    return checked_int<std::int64_t, kInt64Range>(object);
  }
};

template <>
struct FieldValue<std::int32_t> {
  static Result<std::int32_t> convert(PyObject* object) {
    return checked_int<std::int32_t, kInt32Range>(object);
  }
};

template <>
struct FieldValue<InstantValue> {
  static Result<InstantValue> convert(PyObject* object) {
    Result<UtcInstant> instant = aware_datetime_to_utc(object);
    if (!instant) return fail(std::move(instant.error()));
    return InstantValue(*instant);
  }
};

// "<Record>.<field>: " (or "<Record>.<field>[<row>]: ") before the text of a
// TypeError or ValueError that the factory itself made. An exception object
// came from the host (user code, such as a tzinfo's utcoffset(), or the
// interpreter on its behalf) and passes unchanged, traceback and all.
[[gnu::cold]] inline PythonError name_field_error(PythonError error, std::string_view record,
                                           std::string_view field, Py_ssize_t row = -1) {
  if (error.is_materialised()) return error;
  for (PyObject* type : {PyExc_TypeError, PyExc_ValueError}) {
    if (error.has_exact_type(type)) {
      const std::string where = row < 0 ? std::string() : concat({"[", std::to_string(row), "]"});
      return PythonError::with_text(type,
                                    concat({record, ".", field, where, ": ", error.text()}));
    }
  }
  return error;
}

// Converts `object` into field I of `fields`; on failure leaves the named
// error in `error`. `row` is the item's index in a column, or -1.
template <typename Fields, std::size_t I>
bool convert_field(PyObject* object, Fields& fields, std::optional<PythonError>& error,
                   Py_ssize_t row = -1) {
  constexpr auto field = kField<Fields, I>;
  using Value = typename decltype(field)::Value;
  Result<Value> value = FieldValue<Value>::convert(object);
  if (!value) [[unlikely]] {
    error = name_field_error(std::move(value.error()), RecordDescription<Fields>::name, field.name,
                             row);
    return false;
  }
  fields.*(field.member) = std::move(*value);
  return true;
}

}  // namespace morva::records
