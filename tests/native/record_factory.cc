// A test-only extension module: creates records through morva's installed
// record API, with every field given from Python. Texts are str or bytes
// (bytes may be invalid UTF-8), enumeration values plain ints, and instants
// either (seconds, nanoseconds) Unix time or (year, month, day, seconds,
// fraction) UtcInstant fields.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <morva/record_api.h>

#include <cstring>
#include <tuple>
#include <type_traits>

namespace {

bool to_instant(PyObject* object, morva::InstantValue& out) {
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

std::string_view view(const char* bytes, Py_ssize_t size) {
  return {bytes, static_cast<std::size_t>(size)};
}

PyObject* pair(PyObject*, PyObject* args) {
  unsigned char kind;
  const char *code, *base, *quote;
  Py_ssize_t code_size, base_size, quote_size;
  double min_volume, min_price, min_amount;
  if (!PyArg_ParseTuple(args, "bs#s#s#ddd", &kind, &code, &code_size, &base, &base_size, &quote,
                        &quote_size, &min_volume, &min_price, &min_amount)) {
    return nullptr;
  }
  return morva::new_pair({static_cast<morva::TradeKind>(kind), view(code, code_size),
                          view(base, base_size), view(quote, quote_size), min_volume, min_price,
                          min_amount});
}

PyObject* candle(PyObject*, PyObject* args) {
  unsigned char kind, interval;
  const char* code;
  Py_ssize_t code_size;
  PyObject *open_time, *close_time;
  double open, high, low, close, volume, amount;
  long long trades;
  if (!PyArg_ParseTuple(args, "bs#bOOddddddL", &kind, &code, &code_size, &interval, &open_time,
                        &close_time, &open, &high, &low, &close, &volume, &amount, &trades)) {
    return nullptr;
  }
  morva::CandleFields fields{static_cast<morva::TradeKind>(kind), view(code, code_size),
                             static_cast<morva::CandleInterval>(interval), morva::UnixTime{},
                             morva::UnixTime{}, open, high, low, close, volume, amount, trades};
  if (!to_instant(open_time, fields.open_time) || !to_instant(close_time, fields.close_time)) {
    return nullptr;
  }
  return morva::new_candle(fields);
}

PyObject* order(PyObject*, PyObject* args) {
  const char *id, *code;
  Py_ssize_t id_size, code_size;
  unsigned char kind, type, side, status;
  double volume, price, filled_volume, filled_price, fee;
  PyObject* create_time;
  if (!PyArg_ParseTuple(args, "s#bbbs#bdddddO", &id, &id_size, &kind, &type, &side, &code,
                        &code_size, &status, &volume, &price, &filled_volume, &filled_price, &fee,
                        &create_time)) {
    return nullptr;
  }
  morva::OrderFields fields{view(id, id_size),
                            static_cast<morva::TradeKind>(kind),
                            static_cast<morva::TradeType>(type),
                            static_cast<morva::TradeSide>(side),
                            view(code, code_size),
                            static_cast<morva::OrderStatus>(status),
                            volume,
                            price,
                            filled_volume,
                            filled_price,
                            fee,
                            morva::UnixTime{}};
  if (!to_instant(create_time, fields.create_time)) return nullptr;
  return morva::new_order(fields);
}

PyObject* position(PyObject*, PyObject* args) {
  unsigned char kind, side;
  const char* code;
  Py_ssize_t code_size;
  double volume, price;
  int leverage;
  if (!PyArg_ParseTuple(args, "bs#bddi", &kind, &code, &code_size, &side, &volume, &price,
                        &leverage)) {
    return nullptr;
  }
  return morva::new_position({static_cast<morva::TradeKind>(kind), view(code, code_size),
                              static_cast<morva::TradeSide>(side), volume, price, leverage});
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
PyObject* value_object(morva::TradeKind v) { return PyLong_FromLong(static_cast<long>(v)); }
PyObject* value_object(morva::TradeType v) { return PyLong_FromLong(static_cast<long>(v)); }
PyObject* value_object(morva::TradeSide v) { return PyLong_FromLong(static_cast<long>(v)); }
PyObject* value_object(morva::OrderStatus v) { return PyLong_FromLong(static_cast<long>(v)); }
PyObject* value_object(morva::CandleInterval v) { return PyLong_FromLong(static_cast<long>(v)); }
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

template <typename Layout>
PyObject* stored_values(PyObject* record) {
  const auto fields = morva::fields_of(*reinterpret_cast<const Layout*>(record));
  using Fields = std::remove_cvref_t<decltype(fields)>;
  constexpr auto& description = morva::RecordDescription<Fields>::fields;
  PyObject* values = PyTuple_New(std::tuple_size_v<std::remove_cvref_t<decltype(description)>>);
  if (values == nullptr) return nullptr;
  Py_ssize_t index = 0;
  bool made = std::apply(
      [&](const auto&... field) {
        return ((PyTuple_SET_ITEM(values, index, value_object(fields.*(field.member))),
                 PyTuple_GET_ITEM(values, index++) != nullptr) && ...);
      },
      description);
  if (!made) {
    Py_DECREF(values);
    return nullptr;
  }
  return values;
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
    {"pair", pair, METH_VARARGS, nullptr},
    {"candle", candle, METH_VARARGS, nullptr},
    {"order", order, METH_VARARGS, nullptr},
    {"position", position, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "record_factory", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_record_factory(void) { return PyModule_Create(&module); }
