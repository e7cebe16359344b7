// Records made from Python: morva_records.pair(), candle(), order(),
// position() and candles(). Every argument is keyword-only, named as the
// field, and required. Each value converts by the field's kind:
//   member   a member of the field's enumeration, or an int that is a
//            member's value
//   text     a str; lone surrogates are refused
//   float    a float, or an int converted as float() does
//   int      an int within the field's 64-bit or 32-bit range
//   instant  an aware datetime, converted to UTC
// A bad value raises TypeError (wrong type) or ValueError (right type, wrong
// value) whose text starts with "<Record>.<field>: ". An exception raised by
// user code on the way (a tzinfo's utcoffset()) passes as it was raised.
// Every argument is converted before the record is made, and a list of
// records is made only once every record exists, so Python code never sees
// anything half-built.
#include <morva/record_api.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/datetime_conversion.h"
#include "bridge/entry_guard.h"
#include "core/text_concat.h"
#include "functions/record_functions.h"

namespace morva {
namespace {

[[gnu::cold]] std::unexpected<PythonError> wrong_type(PyObject* object, std::string_view expected) {
  return fail(PyExc_TypeError,
              concat({"expected ", expected, ", not '", qualified_type_name(object), "'"}));
}

// The pending exception's text as a ValueError: a right type whose value the
// host refused (an int too large for a float, a str with lone surrogates).
[[gnu::cold]] std::unexpected<PythonError> refused_value() {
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

// An int within [Min, Max].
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

constexpr char kInt64Range[] = "signed 64-bit range";
constexpr char kInt32Range[] = "signed 32-bit range";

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
[[gnu::cold]] PythonError name_field_error(PythonError error, std::string_view record,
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

template <typename Fields, std::size_t I>
using FieldType = std::remove_cvref_t<decltype(std::declval<Fields&>().*(
    std::get<I>(RecordDescription<Fields>::fields).member))>;

// Converts `object` into field I of `fields`; on failure leaves the named
// error in `error`. `row` is the item's index in a column, or -1.
template <typename Fields, std::size_t I>
bool convert_field(PyObject* object, Fields& fields, std::optional<PythonError>& error,
                   Py_ssize_t row = -1) {
  constexpr auto field = std::get<I>(RecordDescription<Fields>::fields);
  Result<FieldType<Fields, I>> value = FieldValue<FieldType<Fields, I>>::convert(object);
  if (!value) [[unlikely]] {
    error = name_field_error(std::move(value.error()), RecordDescription<Fields>::name, field.name,
                             row);
    return false;
  }
  fields.*(field.member) = std::move(*value);
  return true;
}

template <typename Fields>
Result<Fields> convert_fields(PyObject* const* slots) {
  Fields fields{};
  std::optional<PythonError> error;
  const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert_field<Fields, I>(slots[I], fields, error) && ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  if (!converted) return fail(std::move(*error));
  return fields;
}

// The parameter names of a record's function: its field names. Every name is
// a literal, so each view's data ends in a NUL.
template <typename Fields>
constexpr auto kParameterNames = std::apply(
    [](const auto&... field) { return std::array<const char*, sizeof...(field)>{field.name.data()...}; },
    RecordDescription<Fields>::fields);

Result<PyRef> made_record(PyObject* record) {
  if (record == nullptr) [[unlikely]] return fail(fetch_python_error());
  return PyRef::steal(record);
}

template <typename Fields, const char* kFunction>
PyObject* create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    std::array<PyObject*, kFieldCount<Fields>> slots{};
    Result<void> bound = bind_arguments(
        ParameterTable{kFunction, kParameterNames<Fields>, /*keyword_only=*/true}, args, nargs,
        kwnames, slots.data());
    if (!bound) [[unlikely]] return fail(std::move(bound.error()));
    Result<Fields> fields = convert_fields<Fields>(slots.data());
    if (!fields) [[unlikely]] return fail(std::move(fields.error()));
    return made_record(new_record(*fields));
  });
}

// candles(): kind, code and interval once for all; every other argument a
// sequence, all of one length, whose items convert as the field's value.
constexpr std::size_t kSharedCandleFields = 3;
constexpr char kCandlesFunction[] = "candles";

Result<PyRef> create_candles(PyObject* const* slots) {
  constexpr std::size_t kCount = kFieldCount<CandleFields>;
  CandleFields fields{};
  std::optional<PythonError> error;
  const bool shared = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert_field<CandleFields, I>(slots[I], fields, error) && ...);
  }(std::make_index_sequence<kSharedCandleFields>{});
  if (!shared) return fail(std::move(*error));

  // Tuples: user code that runs during a conversion (a tzinfo's utcoffset)
  // cannot change them under the loop.
  std::array<PyRef, kCount> columns;
  Py_ssize_t length = -1;
  for (std::size_t i = kSharedCandleFields; i < kCount; ++i) {
    if (!PySequence_Check(slots[i]) || PyUnicode_Check(slots[i])) {
      return fail(name_field_error(wrong_type(slots[i], "a sequence").error(), "Candle",
                                   kParameterNames<CandleFields>[i]));
    }
    columns[i] = PyRef::steal(PySequence_Tuple(slots[i]));
    if (!columns[i]) return fail(fetch_python_error());
    const Py_ssize_t size = PyTuple_GET_SIZE(columns[i].get());
    if (length < 0) {
      length = size;
    } else if (size != length) {
      return fail(PyExc_ValueError,
                  concat({"candles(): the sequences differ in length: ",
                          kParameterNames<CandleFields>[kSharedCandleFields], " has ",
                          std::to_string(length), " items, ", kParameterNames<CandleFields>[i],
                          " has ", std::to_string(size)}));
    }
  }

  // The candles are made into a vector that Python cannot reach: user code
  // runs between rows (a tzinfo's utcoffset(), or another thread once the
  // interpreter lock changes hands), and a list would be visible to it
  // through the cycle collector while half-filled. The list is made after
  // the last row and filled with no Python code in between.
  std::vector<PyRef> made;
  made.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t row = 0; row < length; ++row) {
    const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (convert_field<CandleFields, I + kSharedCandleFields>(
                  PyTuple_GET_ITEM(columns[I + kSharedCandleFields].get(), row), fields, error,
                  row) &&
              ...);
    }(std::make_index_sequence<kCount - kSharedCandleFields>{});
    if (!converted) return fail(std::move(*error));
    Result<PyRef> candle = made_record(new_candle(fields));
    if (!candle) return fail(std::move(candle.error()));
    made.push_back(std::move(*candle));
  }
  PyRef candles = PyRef::steal(PyList_New(length));
  if (!candles) return fail(fetch_python_error());
  for (Py_ssize_t row = 0; row < length; ++row) {
    PyList_SET_ITEM(candles.get(), row, made[static_cast<std::size_t>(row)].release());
  }
  return candles;
}

PyObject* candles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    std::array<PyObject*, kFieldCount<CandleFields>> slots{};
    Result<void> bound = bind_arguments(
        ParameterTable{kCandlesFunction, kParameterNames<CandleFields>, /*keyword_only=*/true},
        args, nargs, kwnames, slots.data());
    if (!bound) [[unlikely]] return fail(std::move(bound.error()));
    return create_candles(slots.data());
  });
}

constexpr char kPairFunction[] = "pair";
constexpr char kCandleFunction[] = "candle";
constexpr char kOrderFunction[] = "order";
constexpr char kPositionFunction[] = "position";

constexpr int kFastKeywords = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"pair", host_function(create<PairFields, kPairFunction>), kFastKeywords,
     "pair(*, kind, code, base, quote, min_volume, min_price, min_amount)\n--\n\n"
     "A new Pair (交易对) holding these values."},
    {"candle", host_function(create<CandleFields, kCandleFunction>), kFastKeywords,
     "candle(*, kind, code, interval, open_time, close_time, open, high, low, close, volume, "
     "amount, trades)\n--\n\n"
     "A new Candle (K线) holding these values."},
    {"order", host_function(create<OrderFields, kOrderFunction>), kFastKeywords,
     "order(*, id, kind, type, side, code, status, volume, price, filled_volume, filled_price, "
     "fee, create_time)\n--\n\n"
     "A new Order (订单) holding these values."},
    {"position", host_function(create<PositionFields, kPositionFunction>), kFastKeywords,
     "position(*, kind, code, side, volume, price, leverage)\n--\n\n"
     "A new Position (持仓) holding these values."},
    {"candles", host_function(candles), kFastKeywords,
     "candles(*, kind, code, interval, open_time, close_time, open, high, low, close, volume, "
     "amount, trades)\n--\n\n"
     "A list of new Candles: kind, code and interval are shared; every other argument is a "
     "sequence with one item per candle, all of one length."},
};

}  // namespace

std::span<PyMethodDef> record_factory_methods() { return methods; }

}  // namespace morva
