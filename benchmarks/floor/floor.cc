// morva_floor: the floor under each morva function, for the benchmarks only.
//
// Each function has its morva twin's calling convention and parameters, does
// no work, and returns the same kind of object built from constants: a
// datetime with timezone.utc, a 29-character ASCII str, an int, a float. What
// a call of one costs is what any C function of that shape pays at the least;
// the runner reports each morva function as a multiple of its floor.
#include <Python.h>
#include <datetime.h>

#include <cstring>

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
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "morva_floor", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_morva_floor(void) {
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) return nullptr;
  return PyModule_Create(&module);
}
