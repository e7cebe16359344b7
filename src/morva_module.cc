// The module entry: PyInit_morva, the module definition and the one table of
// everything the module exports, in the order it is added to the module.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "bridge/entry_guard.h"
#include "fault/fault.h"
#include "bridge/interpreter.h"
#include "bridge/python_error.h"
#include "bridge/thread_safety.h"
#include "functions/morva/functions.h"
#include "types/enumerations.h"
#include "types/pickling.h"
#include "types/records.h"

namespace morva {
namespace {

// One exported name: a class or a function.
struct ExportEntry {
  const ClassSpec* type;
  PyMethodDef* function;
};

// `__all__` and the module attributes follow this order.
const ExportEntry kExports[] = {
#define MORVA_DETAIL_EXPORT_ENUMERATION(Name, ...) {&enum_class<Name>().class_spec, nullptr},
    MORVA_ENUMERATIONS(MORVA_DETAIL_EXPORT_ENUMERATION)
#undef MORVA_DETAIL_EXPORT_ENUMERATION
#define MORVA_DETAIL_EXPORT_RECORD(Name, name) {&record_class<Name##Fields>(), nullptr},
    MORVA_RECORDS(MORVA_DETAIL_EXPORT_RECORD)
#undef MORVA_DETAIL_EXPORT_RECORD
    {nullptr, &safe_float_method},
    {nullptr, &truncate_to_day_method},
    {nullptr, &str_to_date_method},
    {nullptr, &date_to_str_method},
    {nullptr, &ms_to_date_method},
    {nullptr, &now_date_method},
    {nullptr, &now_ms_method},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "morva",  // m_name
    "",       // m_doc: an empty text, so __doc__ is ""
    0,        // m_size
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The interpreter that first initialised the module.
OwnerInterpreter owner_interpreter{-1};
// The module built by the first successful initialisation.
ModuleCell module_cell;

// An interned name, kept for the life of the process. Failing to make one is
// a fault, as for any value made from a constant.
PyObject* kept_name(ProcessObject& cell, const char* text) {
  PyObject* name = cell.get([text] { return PyUnicode_InternFromString(text); });
  if (name == nullptr) certain(nullptr);
  return name;
}

PyObject* all_name() {
  static ProcessObject name;
  return kept_name(name, "__all__");
}

PyObject* name_name() {
  static ProcessObject name;
  return kept_name(name, "__name__");
}

// Lists `name` in __all__ (created on the first export), then sets the
// attribute. The name stays listed even when setting the attribute fails.
Result<void> export_value(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttr(module, all_name()));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_python_error());
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return fail(fetch_python_error());
    if (PyObject_SetAttr(module, all_name(), all.get()) < 0) return fail(fetch_python_error());
  }
  if (PyList_Append(all.get(), name) < 0) {
    fault_with("could not append __name__ to __all__", fetch_python_error());
  }
  if (PyObject_SetAttr(module, name, value) < 0) return fail(fetch_python_error());
  return {};
}

Result<PyRef> new_module_function(PyObject* module, PyMethodDef* method) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return fail(fetch_python_error());
  PyRef function = PyRef::steal(PyCMethod_New(method, module, module_name.get(), nullptr));
  if (!function) return fail(fetch_python_error());
  return function;
}

Result<void> export_function(PyObject* module, PyObject* function) {
  PyRef name = PyRef::steal(PyObject_GetAttr(function, name_name()));
  if (!name) return fail(fetch_python_error());
  return export_value(module, name.get(), function);
}

Result<void> export_class(PyObject* module, const ClassSpec& class_spec) {
  Result<PyTypeObject*> type = try_get_class_object(class_spec);
  if (!type) return fail(std::move(type.error()));
  PyRef name = certain(PyUnicode_FromString(class_spec.name));
  return export_value(module, name.get(), reinterpret_cast<PyObject*>(*type));
}

Result<void> fill_module(PyObject* module) {
  for (const ExportEntry& entry : kExports) {
    if (entry.type != nullptr) {
      if (Result<void> done = export_class(module, *entry.type); !done) return done;
      continue;
    }
    Result<PyRef> function = new_module_function(module, entry.function);
    if (!function) return fail(std::move(function.error()));
    if (Result<void> done = export_function(module, function->get()); !done) return done;
  }
  return {};
}

Result<PyRef> initialise() {
  return initialise_module(module_definition, "morva", owner_interpreter, module_cell,
                           [](PyObject* module) -> Result<void> {
                             if (Result<void> filled = fill_module(module); !filled) return filled;
                             return register_pickling();
                           });
}

}  // namespace
}  // namespace morva

PyMODINIT_FUNC PyInit_morva(void) {  // PyMODINIT_FUNC holds extern "C"
  return morva::guard_object(morva::initialise);
}
