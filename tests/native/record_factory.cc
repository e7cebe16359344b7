// A test-only extension module: creates records through morva's installed
// record API, with every field given from Python. Texts are str or bytes
// (bytes may be invalid UTF-8), enumeration values plain ints, and instants
// either (seconds, nanoseconds) Unix time or (year, month, day, seconds,
// fraction) UtcInstant fields.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <morva/record_api.h>

#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// One field's value from a Python object, by the field's type.
bool convert(PyObject* object, morva::InstantValue& out) {
  long long a = 0, b = 0, c = 0, d = 0, e = 0;
  if (PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 2 &&
      PyArg_ParseTuple(object, "LL", &a, &b)) {
    out = morva::UnixTime{a, static_cast<std::uint32_t>(b)};
    return true;
  }
  if (PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 5 &&
      PyArg_ParseTuple(object, "LLLLL", &a, &b, &c, &d, &e)) {
    out = morva::UtcInstant{{static_cast<std::int32_t>(a), static_cast<std::uint32_t>(b),
                             static_cast<std::uint32_t>(c)},
                            static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(e)};
    return true;
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an instant is a 2- or 5-tuple");
  return false;
}

// Texts as str (UTF-8) or bytes (any bytes, valid UTF-8 or not), viewed for
// the call: the argument tuple holds them.
bool convert(PyObject* object, std::string_view& out) {
  const char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(object)) {
    bytes = PyBytes_AS_STRING(object);
    size = PyBytes_GET_SIZE(object);
  } else {
    bytes = PyUnicode_AsUTF8AndSize(object, &size);
    if (bytes == nullptr) return false;
  }
  out = std::string_view(bytes, static_cast<std::size_t>(size));
  return true;
}

bool convert(PyObject* object, double& out) {
  out = PyFloat_AsDouble(object);
  return !(out == -1.0 && PyErr_Occurred());
}

template <typename Int>
  requires std::is_integral_v<Int> || std::is_enum_v<Int>
bool convert(PyObject* object, Int& out) {
  const long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) return false;
  out = static_cast<Int>(value);  // enums: any byte, member or not
  return true;
}

// A record from one argument per field, in declared order, made through the
// record API.
template <typename Fields>
PyObject* make(PyObject*, PyObject* args) {
  constexpr std::size_t count = morva::kFieldCount<Fields>;
  if (PyTuple_GET_SIZE(args) != static_cast<Py_ssize_t>(count)) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu arguments",
                 morva::RecordDescription<Fields>::name.data(), count);
    return nullptr;
  }
  Fields fields{};
  const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert(PyTuple_GET_ITEM(args, I), fields.*(morva::kField<Fields, I>.member)) && ...);
  }(std::make_index_sequence<count>{});
  return converted ? morva::new_record(fields) : nullptr;
}

// getattr(sequence[0], name) through a borrowed reference to the item, as a
// native caller that does not own the object would read it.
PyObject* getattr_borrowed(PyObject*, PyObject* args) {
  PyObject *list, *name;
  if (!PyArg_ParseTuple(args, "O!U", &PyList_Type, &list, &name)) return nullptr;
  if (PyList_GET_SIZE(list) == 0) {
    PyErr_SetString(PyExc_IndexError, "the list is empty");
    return nullptr;
  }
  return PyObject_GetAttr(PyList_GET_ITEM(list, 0), name);
}

// Overwrites a Pair's stored kind with a value no TradeKind member has: the
// broken invariant that the fault tests need, which no valid use can reach.
PyObject* corrupt_pair_kind(PyObject*, PyObject* pair) {
  reinterpret_cast<morva::PairObject*>(pair)->kind = static_cast<morva::TradeKind>(9);
  Py_RETURN_NONE;
}

// The stored values of a record as a tuple in declared order, read through
// the public layout: members as ints, texts as str, floats as their 64 bits,
// instants as (year, month, day, second of the day, fraction). Comparing two
// such tuples compares stored values exactly, NaN payloads and leap seconds
// included.
template <typename Enum>
  requires std::is_enum_v<Enum>
PyObject* value_object(Enum value) {
  return PyLong_FromLong(static_cast<long>(value));
}
PyObject* value_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}
PyObject* value_object(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return PyLong_FromUnsignedLongLong(bits);
}
PyObject* value_object(std::int64_t value) { return PyLong_FromLongLong(value); }
PyObject* value_object(std::int32_t value) { return PyLong_FromLong(value); }
PyObject* value_object(const morva::InstantValue& value) {
  const auto& instant = std::get<morva::UtcInstant>(value);
  return Py_BuildValue("(iIIII)", instant.date.year, instant.date.month, instant.date.day,
                       instant.seconds, instant.fraction);
}

// The values are made first, and the tuple only once all exist.
template <typename Layout>
PyObject* stored_values(PyObject* record) {
  const auto fields = morva::fields_of(*reinterpret_cast<const Layout*>(record));
  using Fields = std::remove_cvref_t<decltype(fields)>;
  constexpr std::size_t count = morva::kFieldCount<Fields>;
  PyObject* values[count] = {};
  const bool made = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((values[I] = value_object(fields.*(morva::kField<Fields, I>.member))) && ...);
  }(std::make_index_sequence<count>{});
  PyObject* tuple = nullptr;
  if (made && (tuple = PyTuple_New(count)) != nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), std::exchange(values[i], nullptr));
    }
  }
  for (PyObject* value : values) Py_XDECREF(value);
  return tuple;
}

PyObject* stored(PyObject*, PyObject* record) {
  const std::string_view name = Py_TYPE(record)->tp_name;
  if (name == "builtins.Pair") return stored_values<morva::PairObject>(record);
  if (name == "builtins.Candle") return stored_values<morva::CandleObject>(record);
  if (name == "builtins.Order") return stored_values<morva::OrderObject>(record);
  if (name == "builtins.Position") return stored_values<morva::PositionObject>(record);
  PyErr_SetString(PyExc_TypeError, "not a morva record");
  return nullptr;
}

PyMethodDef methods[] = {
    {"stored", stored, METH_O, nullptr},
    {"corrupt_pair_kind", corrupt_pair_kind, METH_O, nullptr},
    {"getattr_borrowed", getattr_borrowed, METH_VARARGS, nullptr},
    {"pair", make<morva::PairFields>, METH_VARARGS, nullptr},
    {"candle", make<morva::CandleFields>, METH_VARARGS, nullptr},
    {"order", make<morva::OrderFields>, METH_VARARGS, nullptr},
    {"position", make<morva::PositionFields>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "record_factory", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The module keeps no state of its own, and the record API is safe to call
// from any thread: on a free-threaded build it needs no GIL.
PyMODINIT_FUNC PyInit_record_factory(void) { return morva::without_gil(PyModule_Create(&module)); }
