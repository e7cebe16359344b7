// A small market-data adapter: it builds morva Candle records from plain
// arrays, the way a native engine hands bars to Python strategies.
//
//   candle_feed.from_arrays(code, interval, open_ms, open, high, low, close, volume)
//
// takes equal-length sequences (open times in Unix milliseconds) and returns
// a list of morva.Candle. Build it with the CMakeLists.txt beside it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <morva/record_api.h>

#include <cstdint>
#include <vector>

namespace {

// The bar length of each interval, in milliseconds.
constexpr std::int64_t kIntervalMs[] = {60'000, 300'000, 900'000, 3'600'000, 86'400'000};

// A Python sequence of numbers as a C++ array.
template <typename T>
bool read_array(PyObject* sequence, std::vector<T>& out) {
  PyObject* fast = PySequence_Fast(sequence, "expected a sequence of numbers");
  if (fast == nullptr) return false;
  Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
  out.resize(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast, i);
    if constexpr (std::is_same_v<T, double>) {
      out[i] = PyFloat_AsDouble(item);
    } else {
      out[i] = PyLong_AsLongLong(item);
    }
    if (PyErr_Occurred()) {
      Py_DECREF(fast);
      return false;
    }
  }
  Py_DECREF(fast);
  return true;
}

PyObject* from_arrays(PyObject*, PyObject* args) {
  const char* code;
  Py_ssize_t code_size;
  unsigned char interval;
  PyObject *open_ms_in, *open_in, *high_in, *low_in, *close_in, *volume_in;
  if (!PyArg_ParseTuple(args, "s#bOOOOOO", &code, &code_size, &interval, &open_ms_in, &open_in,
                        &high_in, &low_in, &close_in, &volume_in)) {
    return nullptr;
  }
  if (interval >= morva::kMemberCount<morva::CandleInterval>) {
    PyErr_SetString(PyExc_ValueError, "interval is not a CandleInterval value");
    return nullptr;
  }
  std::vector<std::int64_t> open_ms;
  std::vector<double> open, high, low, close, volume;
  if (!read_array(open_ms_in, open_ms) || !read_array(open_in, open) ||
      !read_array(high_in, high) || !read_array(low_in, low) || !read_array(close_in, close) ||
      !read_array(volume_in, volume)) {
    return nullptr;
  }
  const std::size_t count = open_ms.size();
  if (open.size() != count || high.size() != count || low.size() != count ||
      close.size() != count || volume.size() != count) {
    PyErr_SetString(PyExc_ValueError, "the arrays differ in length");
    return nullptr;
  }

  PyObject* candles = PyList_New(0);
  if (candles == nullptr) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    // The bar spans [open, open + length); its close time is the last millisecond.
    auto open_time = morva::UtcInstant::from_unix_ms(open_ms[i]);
    auto close_time = morva::UtcInstant::from_unix_ms(open_ms[i] + kIntervalMs[interval] - 1);
    if (!open_time || !close_time) {
      Py_DECREF(candles);
      PyErr_SetString(PyExc_ValueError, "an open time lies outside the instant range");
      return nullptr;
    }
    PyObject* candle = morva::new_candle({
        .kind = morva::TradeKind::Spot,
        .code = std::string_view(code, static_cast<std::size_t>(code_size)),
        .interval = static_cast<morva::CandleInterval>(interval),
        .open_time = *open_time,
        .close_time = *close_time,
        .open = open[i],
        .high = high[i],
        .low = low[i],
        .close = close[i],
        .volume = volume[i],
        .amount = volume[i] * close[i],
        .trades = 0,
    });
    if (candle == nullptr || PyList_Append(candles, candle) < 0) {
      Py_XDECREF(candle);
      Py_DECREF(candles);
      return nullptr;
    }
    Py_DECREF(candle);
  }
  return candles;
}

PyMethodDef methods[] = {
    {"from_arrays", from_arrays, METH_VARARGS,
     "from_arrays(code, interval, open_ms, open, high, low, close, volume)\n--\n\n"
     "Candles from equal-length arrays."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "candle_feed", "Candles from plain arrays.", -1,
                      methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The module keeps no state of its own, and the record API is safe to call
// from any thread: on a free-threaded build it needs no GIL.
PyMODINIT_FUNC PyInit_candle_feed(void) { return morva::without_gil(PyModule_Create(&module)); }
