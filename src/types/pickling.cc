#include "types/pickling.h"

#include <morva/record_layout.h>

#include <atomic>
#include <string>
#include <string_view>
#include <tuple>

#include "bridge/thread_safety.h"
#include "core/record_codec.h"
#include "core/record_names.h"
#include "core/text_concat.h"
#include "fault/fault.h"
#include "types/enumerations.h"
#include "types/records.h"

namespace morva {
namespace {

// morva_records.<name>, looked up on first use and kept in `cell` for the
// life of the process. The first call imports the package, which runs Python
// code; callers look it up before they read their receiver.
Result<PyObject*> reconstructor(ProcessObject& cell, const char* name) {
  PyObject* function = cell.get([name]() -> PyObject* {
    PyRef package = PyRef::steal(PyImport_ImportModule("morva_records"));
    return package ? PyObject_GetAttrString(package.get(), name) : nullptr;
  });
  if (function == nullptr) return fail(fetch_python_error());
  return function;
}

// (reconstructor, arguments), as __reduce__ gives it.
Result<PyRef> reduction(PyObject* function, PyRef arguments) {
  return certain(PyTuple_Pack(2, function, arguments.get()));
}

[[gnu::cold]] std::unexpected<PythonError> not_ours(PyObject* object, const char* what) {
  return fail(PyExc_TypeError,
              std::string("expected a morva ") + what + ", not '" + qualified_type_name(object) + "'");
}

Result<PyRef> reduce_member(PyObject* member) {
  static ProcessObject cell;
  Result<PyObject*> function = reconstructor(cell, "unpickle_member");
  if (!function) return fail(std::move(function.error()));
  for (const EnumClass* enumeration : kEnumerations) {
    if (!PyObject_TypeCheck(member, get_class_object(enumeration->class_spec))) continue;
    Result<SharedRead> read = check_receiver(member, enumeration->class_spec);
    if (!read) return fail(std::move(read.error()));
    const std::uint8_t value = reinterpret_cast<EnumObject*>(member)->value;
    if (value >= enumeration->texts.size()) [[unlikely]] {
      fault("an enumeration member holds no member's value");
    }
    std::string_view text = enumeration->texts[value];
    PyRef class_name = text_object(text.substr(0, text.find('.')));
    PyRef member_name = text_object(text.substr(text.find('.') + 1));
    return reduction(*function,
                     certain(PyTuple_Pack(2, class_name.get(), member_name.get())));
  }
  return not_ours(member, "enumeration member");
}

// The reduction of a record of the class that `Fields` describes; copyreg
// calls it for that class only.
template <typename Fields>
Result<PyRef> reduce_record(PyObject* record) {
  static ProcessObject cell;
  Result<PyObject*> function = reconstructor(cell, kStaticText<ReconstructorName<Fields>>.data());
  if (!function) return fail(std::move(function.error()));
  const ClassSpec& class_spec = record_class<Fields>();
  Result<SharedRead> read = check_receiver(record, class_spec);
  if (!read) return fail(std::move(read.error()));
  // A record made through a rebound __new__ holds zeros, which are no valid
  // instant: such data would read back as another record, so it is refused.
  const auto data = encode_record(fields_of(*reinterpret_cast<const RecordObjectOf<Fields>*>(record)));
  if (!data) {
    return fail(PyExc_ValueError,
                concat({"cannot pickle this ", class_spec.name, ": its ", data.error().reason}));
  }
  PyRef bytes =
      certain(PyBytes_FromStringAndSize(data->data(), static_cast<Py_ssize_t>(data->size())));
  return reduction(*function, certain(PyTuple_Pack(1, bytes.get())));
}

PyMethodDef reduce_member_method = {
    "reduce_member",
    [](PyObject*, PyObject* member) noexcept {
      return guard_object([member] { return reduce_member(member); });
    },
    METH_O, "reduce_member(member)\n--\n\nThe pickle reduction of a morva enumeration member."};

template <typename Fields>
PyMethodDef reduce_record_method = {
    "reduce_record",
    [](PyObject*, PyObject* record) noexcept {
      return guard_object([record] { return reduce_record<Fields>(record); });
    },
    METH_O, "reduce_record(record)\n--\n\nThe pickle reduction of a morva record."};

// copyreg.pickle(class, reducer).
Result<void> register_reducer(PyObject* pickle, const ClassSpec& class_spec, PyObject* reducer) {
  auto* type = reinterpret_cast<PyObject*>(get_class_object(class_spec));
  PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(pickle, type, reducer, nullptr));
  if (!done) return fail(fetch_python_error());
  return {};
}

template <typename Fields>
Result<void> register_record_reducer(PyObject* pickle) {
  PyRef reducer = PyRef::steal(PyCFunction_New(&reduce_record_method<Fields>, nullptr));
  if (!reducer) return fail(fetch_python_error());
  return register_reducer(pickle, record_class<Fields>(), reducer.get());
}

}  // namespace

Result<void> register_pickling() {
  PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
  if (!copyreg) return fail(fetch_python_error());
  PyRef pickle = PyRef::steal(PyObject_GetAttrString(copyreg.get(), "pickle"));
  if (!pickle) return fail(fetch_python_error());
  PyRef member_reducer = PyRef::steal(PyCFunction_New(&reduce_member_method, nullptr));
  if (!member_reducer) return fail(fetch_python_error());
  for (const EnumClass* enumeration : kEnumerations) {
    Result<void> done = register_reducer(pickle.get(), enumeration->class_spec, member_reducer.get());
    if (!done) return done;
  }
  // One reducer per record class, each knowing its layout.
  return [&]<typename... Fields>(std::tuple<Fields...>) {
    Result<void> done;
    ((done = register_record_reducer<Fields>(pickle.get())) && ...);
    return done;
  }(AllRecordFields{});
}

}  // namespace morva
