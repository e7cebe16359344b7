// morva_floor: the floor under each morva function, for the benchmarks only.
//
// Each function has its morva twin's calling convention and parameters, does
// no work, and returns the same kind of object built from constants: a
// datetime with timezone.utc, a 29-character ASCII str, an int, a float. What
// a call of one costs is what any C function of that shape pays at the least;
// the runner reports each morva function as a multiple of its floor.
//
// candles_from_arrays() is the floor under reading candles from columns: a
// native loop over plain C arrays that makes the same candles through the
// record API, as a native engine would, and nothing else.
// candles_to_arrays() is the floor under writing them as columns: a native
// loop that copies each candle's stored values into plain C arrays (instants
// as nanoseconds, the code's bytes and offsets) and nothing else.
#include <Python.h>
#include <datetime.h>

#include <morva/record_api.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

PyObject* moment() {
  return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(2024, 1, 2, 3, 4, 5, 0,
                                                        PyDateTimeAPI->TimeZone_UTC, 0,
                                                        PyDateTimeAPI->DateTimeType);
}

// METH_FASTCALL | METH_KEYWORDS, like morva's functions with parameters.
PyObject* to_datetime(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return moment(); }

PyObject* to_text(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  static constexpr char kText[] = "2024-01-02T03:04:05.123+00:00";
  PyObject* text = PyUnicode_New(sizeof kText - 1, 127);
  if (text != nullptr) std::memcpy(PyUnicode_DATA(text), kText, sizeof kText - 1);
  return text;
}

PyObject* to_float(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return PyFloat_FromDouble(2.68);
}

// METH_NOARGS, like now_date and now_ms.
PyObject* now_datetime(PyObject*, PyObject*) { return moment(); }
PyObject* now_int(PyObject*, PyObject*) { return PyLong_FromLongLong(1700000000123); }

// A contiguous buffer of T (bytes, memoryview, a pyarrow Buffer).
struct Column {
  Py_buffer view{};
  ~Column() {
    if (view.obj != nullptr) PyBuffer_Release(&view);
  }
  template <typename T>
  const T* data() const {
    return static_cast<const T*>(view.buf);
  }
};

// candles_from_arrays(kind, code, interval, open_ns, close_ns, open, high,
// low, close, volume, amount, trades): the instants as int64 nanoseconds, the
// floats as float64, trades as int64; kind, code and interval the same for
// every candle.
PyObject* candles_from_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject*) {
  if (nargs != 12) {
    PyErr_SetString(PyExc_TypeError, "candles_from_arrays() takes 12 arguments");
    return nullptr;
  }
  const long kind = PyLong_AsLong(args[0]);
  const long interval = PyLong_AsLong(args[2]);
  Py_ssize_t code_size = 0;
  const char* code = PyUnicode_AsUTF8AndSize(args[1], &code_size);
  if (code == nullptr || PyErr_Occurred()) return nullptr;
  std::array<Column, 9> columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (PyObject_GetBuffer(args[3 + i], &columns[i].view, PyBUF_SIMPLE) < 0) return nullptr;
  }
  const Py_ssize_t rows = columns[0].view.len / 8;
  std::vector<PyObject*> made;
  made.reserve(static_cast<std::size_t>(rows));
  auto instant = [](std::int64_t ns) {
    const std::int64_t seconds = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
    return morva::UnixTime{seconds, static_cast<std::uint32_t>(ns - seconds * 1000000000)};
  };
  for (Py_ssize_t i = 0; i < rows; ++i) {
    PyObject* candle = morva::new_candle({
        static_cast<morva::TradeKind>(kind), std::string_view(code, static_cast<std::size_t>(code_size)),
        static_cast<morva::CandleInterval>(interval),
        instant(columns[0].data<std::int64_t>()[i]), instant(columns[1].data<std::int64_t>()[i]),
        columns[2].data<double>()[i], columns[3].data<double>()[i], columns[4].data<double>()[i],
        columns[5].data<double>()[i], columns[6].data<double>()[i], columns[7].data<double>()[i],
        columns[8].data<std::int64_t>()[i]});
    if (candle == nullptr) {
      for (PyObject* done : made) Py_DECREF(done);
      return nullptr;
    }
    made.push_back(candle);
  }
  PyObject* list = PyList_New(rows);
  if (list == nullptr) {
    for (PyObject* done : made) Py_DECREF(done);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < rows; ++i) PyList_SET_ITEM(list, i, made[static_cast<std::size_t>(i)]);
  return list;
}

// candles_to_arrays(candles): the number of candles copied.
PyObject* candles_to_arrays(PyObject*, PyObject* list) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "candles_to_arrays() takes a list");
    return nullptr;
  }
  const auto rows = static_cast<std::size_t>(PyList_GET_SIZE(list));
  using Layout = morva::RecordObjectOf<morva::CandleFields>;
  // Columns sized ahead and not zeroed first, as a column writer would have.
  auto column = [rows]<typename T>(T) { return std::make_unique_for_overwrite<T[]>(rows); };
  auto kinds = column(std::int8_t{}), intervals = column(std::int8_t{});
  auto offsets = column(std::int32_t{});
  std::string codes;
  codes.reserve(rows * 8);
  auto open_ns = column(std::int64_t{}), close_ns = column(std::int64_t{});
  auto trades = column(std::int64_t{});
  std::array<std::unique_ptr<double[]>, 6> prices;
  for (auto& values : prices) values = column(0.0);
  auto nanoseconds = [](const morva::InstantValue& value) -> std::int64_t {
    if (const auto* epoch = std::get_if<morva::UnixTime>(&value)) {
      return epoch->seconds * 1000000000 + epoch->nanoseconds;
    }
    const auto& utc = std::get<morva::UtcInstant>(value);
    return utc.unix_seconds() * 1000000000 + utc.fraction % 1000000000;
  };
  for (std::size_t i = 0; i < rows; ++i) {
    const auto fields =
        morva::fields_of(*reinterpret_cast<const Layout*>(PyList_GET_ITEM(list, i)));
    kinds[i] = static_cast<std::int8_t>(fields.kind);
    codes.append(fields.code);
    offsets[i] = static_cast<std::int32_t>(codes.size());
    intervals[i] = static_cast<std::int8_t>(fields.interval);
    open_ns[i] = nanoseconds(fields.open_time);
    close_ns[i] = nanoseconds(fields.close_time);
    prices[0][i] = fields.open;
    prices[1][i] = fields.high;
    prices[2][i] = fields.low;
    prices[3][i] = fields.close;
    prices[4][i] = fields.volume;
    prices[5][i] = fields.amount;
    trades[i] = fields.trades;
  }
  return PyLong_FromSize_t(rows);
}

template <typename Function>
PyCFunction host(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"safe_float", host(to_float), kFast, nullptr},
    {"truncate_to_day", host(to_datetime), kFast, nullptr},
    {"str_to_date", host(to_datetime), kFast, nullptr},
    {"date_to_str", host(to_text), kFast, nullptr},
    {"ms_to_date", host(to_datetime), kFast, nullptr},
    {"now_date", host(now_datetime), METH_NOARGS, nullptr},
    {"now_ms", host(now_int), METH_NOARGS, nullptr},
    {"candles_from_arrays", host(candles_from_arrays), METH_FASTCALL, nullptr},
    {"candles_to_arrays", candles_to_arrays, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "morva_floor", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_morva_floor(void) {
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) return nullptr;
  // No state of its own: measured on a free-threaded build without the GIL.
  return morva::without_gil(PyModule_Create(&module));
}
