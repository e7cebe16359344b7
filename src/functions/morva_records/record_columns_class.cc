// The class morva_records.RecordColumns, what to_arrow() (arrow_columns.cc)
// gives: records' columns, exported through the Arrow PyCapsule interface
// (__arrow_c_stream__, __arrow_c_schema__) and handed to pyarrow, pandas and
// polars.
#include "functions/morva_records/record_columns_class.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/arguments.h"
#include "bridge/entry_guard.h"
#include "bridge/interpreter.h"
#include "core/arrow/arrow_export.h"
#include "core/text_concat.h"
#include "functions/morva_records/arrow_capsules.h"
#include "functions/morva_records/functions.h"

namespace morva {
namespace {

// A record class's columns: immutable, shared by every array exported from
// them.
struct RecordColumnsObject {
  PyObject_HEAD
  std::shared_ptr<const ArrowBatches> batches;
  PyObject* record;               // the class (a strong reference)
  std::string_view record_name;   // its name, a literal
  Py_ssize_t rows;
};

// Set once, when the module initialises, before any thread can call
// to_arrow(); kept for the life of the process.
std::atomic<PyTypeObject*> record_columns_type{nullptr};

template <typename Struct>
void free_capsule(PyObject* capsule, const char* name) {
  auto* held = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (held == nullptr) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  if (held->release != nullptr) held->release(held);
  delete held;
}

void free_schema_capsule(PyObject* capsule) { free_capsule<ArrowSchema>(capsule, kSchemaCapsule); }
void free_stream_capsule(PyObject* capsule) {
  free_capsule<ArrowArrayStream>(capsule, kStreamCapsule);
}

template <typename Struct>
Result<PyRef> capsule_of(std::unique_ptr<Struct> held, const char* name,
                         PyCapsule_Destructor destructor) {
  PyRef capsule = PyRef::steal(PyCapsule_New(held.get(), name, destructor));
  if (!capsule) {
    if (held->release != nullptr) held->release(held.get());
    return fail(fetch_python_error());
  }
  held.release();  // the capsule owns it now
  return capsule;
}

RecordColumnsObject& columns_of(PyObject* self) {
  return *reinterpret_cast<RecordColumnsObject*>(self);
}

// __arrow_c_stream__(requested_schema=None): a requested schema is a wish
// the interface lets a producer pass over; the columns are as they are.
PyObject* columns_stream(PyObject* self, PyObject* const*, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    const Py_ssize_t given = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
    if (given > 1) {
      return fail(PyExc_TypeError, "__arrow_c_stream__() takes at most 1 argument");
    }
    // The one keyword it knows; a misspelt one is the caller's fault, not a wish.
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 1) {
      PyObject* keyword = PyTuple_GET_ITEM(kwnames, 0);
      const int known = PyUnicode_Check(keyword)
                            ? PyUnicode_CompareWithASCIIString(keyword, "requested_schema")
                            : -1;
      if (known != 0) {
        PyRef shown = PyRef::steal(PyObject_Repr(keyword));
        if (!shown) return fail(fetch_python_error());
        return fail(PyExc_TypeError,
                    concat({"__arrow_c_stream__() got an unexpected keyword argument ",
                            shown_repr(shown.get())}));
      }
    }
    auto stream = std::make_unique<ArrowArrayStream>();
    export_stream(columns_of(self).batches, stream.get());
    return capsule_of(std::move(stream), kStreamCapsule, &free_stream_capsule);
  });
}

PyObject* columns_schema(PyObject* self, PyObject*) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    auto schema = std::make_unique<ArrowSchema>();
    export_schema(columns_of(self).batches->columns, schema.get());
    return capsule_of(std::move(schema), kSchemaCapsule, &free_schema_capsule);
  });
}

Py_ssize_t columns_length(PyObject* self) noexcept { return columns_of(self).rows; }

PyObject* columns_repr(PyObject* self) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    const RecordColumnsObject& columns = columns_of(self);
    const std::string text =
        concat({"<morva_records.RecordColumns of ", std::to_string(columns.rows), " ",
                columns.record_name, " records in ", std::to_string(columns.batches->batches.size()),
                " batches>"});
    return text_object(text);
  });
}

void columns_dealloc(PyObject* self) noexcept {
  guard_void([self] {
    PyTypeObject* type = Py_TYPE(self);
    RecordColumnsObject& columns = columns_of(self);
    columns.batches.~shared_ptr();
    Py_XDECREF(columns.record);
    type->tp_free(self);
    Py_DECREF(type);
  });
}

PyObject* columns_record(PyObject* self, void*) noexcept {
  return Py_NewRef(columns_of(self).record);
}

// The library `module`, imported on first use only; ImportError "<method>
// needs <needs>: pip install <needs>" when it is missing, with the import's
// own error as its cause.
Result<PyRef> library(const char* module, std::string_view method, std::string_view needs) {
  PyRef imported = PyRef::steal(PyImport_ImportModule(module));
  if (imported) return imported;
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) return fail(fetch_python_error());
  PyRef cause = fetch_python_error().into_exception();
  PyRef error = PythonError::with_text(PyExc_ImportError,
                                       concat({"RecordColumns.", method, "() needs ", needs,
                                               ": pip install ", needs}))
                    .into_exception();
  PyException_SetCause(error.get(), cause.release());
  return fail(PythonError::from_exception(std::move(error)));
}

// `module`.`function`(columns).
Result<PyRef> call_library(PyObject* columns, const char* module, const char* function,
                           std::string_view method, std::string_view needs) {
  Result<PyRef> imported = library(module, method, needs);
  if (!imported) return fail(std::move(imported.error()));
  PyRef callable = PyRef::steal(PyObject_GetAttrString(imported->get(), function));
  if (!callable) return fail(fetch_python_error());
  PyRef made = PyRef::steal(PyObject_CallOneArg(callable.get(), columns));
  if (!made) return fail(fetch_python_error());
  return made;
}

PyObject* columns_to_pyarrow(PyObject* self, PyObject*) noexcept {
  return guard_object([self] { return call_library(self, "pyarrow", "table", "to_pyarrow", "pyarrow"); });
}

PyObject* columns_to_polars(PyObject* self, PyObject*) noexcept {
  return guard_object(
      [self] { return call_library(self, "polars", "DataFrame", "to_polars", "polars"); });
}

PyObject* columns_to_pandas(PyObject* self, PyObject*) noexcept {
  return guard_object([self]() -> Result<PyRef> {
    // pyarrow makes the frame; pandas must be there for it.
    if (Result<PyRef> pandas = library("pandas", "to_pandas", "pandas pyarrow"); !pandas) {
      return fail(std::move(pandas.error()));
    }
    Result<PyRef> table = call_library(self, "pyarrow", "table", "to_pandas", "pandas pyarrow");
    if (!table) return fail(std::move(table.error()));
    PyRef frame = PyRef::steal(PyObject_CallMethod(table->get(), "to_pandas", nullptr));
    if (!frame) return fail(fetch_python_error());
    return frame;
  });
}

PyMethodDef column_methods[] = {
    {"__arrow_c_stream__", host_function(columns_stream), kFastKeywords,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"
     "The columns as an Arrow C stream, in a PyCapsule named 'arrow_array_stream'."},
    {"__arrow_c_schema__", columns_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\n"
     "The columns' schema as an Arrow C schema, in a PyCapsule named 'arrow_schema'."},
    {"to_pyarrow", columns_to_pyarrow, METH_NOARGS,
     "to_pyarrow($self, /)\n--\n\n"
     "The columns as a pyarrow.Table (pyarrow.table(columns)); imports pyarrow."},
    {"to_pandas", columns_to_pandas, METH_NOARGS,
     "to_pandas($self, /)\n--\n\n"
     "The columns as a pandas.DataFrame, made by pyarrow: instants as datetime64[ns, UTC], "
     "members as categories of their names; imports pandas and pyarrow."},
    {"to_polars", columns_to_polars, METH_NOARGS,
     "to_polars($self, /)\n--\n\n"
     "The columns as a polars.DataFrame (polars.DataFrame(columns)); imports polars."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef column_getsets[] = {
    {"record", columns_record, nullptr, "The record class whose fields the columns hold.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot column_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "The columns of records of one class, in Arrow's layout: pyarrow.table(), "
                    "polars.DataFrame() and DuckDB read them through __arrow_c_stream__. Made "
                    "by morva_records.to_arrow().")},
    {Py_tp_methods, column_methods},
    {Py_tp_getset, column_getsets},
    {Py_tp_repr, reinterpret_cast<void*>(columns_repr)},
    {Py_sq_length, reinterpret_cast<void*>(columns_length)},
    {Py_tp_dealloc, reinterpret_cast<void*>(columns_dealloc)},
    {0, nullptr},
};

PyType_Spec column_spec = {"morva_records.RecordColumns",
                           static_cast<int>(sizeof(RecordColumnsObject)), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE |
                               Py_TPFLAGS_DISALLOW_INSTANTIATION,
                           column_slots};

}  // namespace

Result<PyRef> new_record_columns(PyObject* record_class, std::string_view record_name,
                                 std::shared_ptr<const ArrowBatches> batches, Py_ssize_t rows) {
  PyRef object = PyRef::steal(
      PyType_GenericAlloc(record_columns_type.load(std::memory_order_acquire), 0));
  if (!object) return fail(fetch_python_error());
  RecordColumnsObject& columns = columns_of(object.get());
  new (&columns.batches) std::shared_ptr<const ArrowBatches>(std::move(batches));
  columns.record = Py_NewRef(record_class);
  columns.record_name = record_name;
  columns.rows = rows;
  return object;
}

Result<void> add_record_columns_type(PyObject* module) {
  return add_module_type(module, column_spec, "RecordColumns", record_columns_type);
}

}  // namespace morva
