#include "types/class_object.h"

#include <algorithm>

#include "bridge/entry_guard.h"
#include "fault/fault.h"

namespace morva {
namespace {

// "An error occurred while initializing <what>" with `cause` as its cause.
[[gnu::cold]] PythonError initialization_error(std::string what, PythonError cause) {
  PyRef outer = PythonError::with_text(PyExc_RuntimeError,
                                       "An error occurred while initializing " + what)
                    .into_exception();
  PyException_SetCause(outer.get(), std::move(cause).into_exception().release());
  return PythonError::from_exception(std::move(outer));
}

PyObject* refuse_construction(PyTypeObject* subtype, PyObject*, PyObject*) noexcept {
  return guard_object([subtype]() -> Result<PyRef> {
    PyRef type_name = PyRef::steal(PyType_GetName(subtype));
    const std::string_view name = utf8_view(type_name.get()).value_or("<unknown>");
    return fail(PyExc_TypeError, "No constructor defined for " + std::string(name));
  });
}

Result<PyTypeObject*> create_class(const ClassSpec& class_spec) {
  // The descriptors refer to their PyGetSetDef for the life of the class, and
  // the class lives as long as the process: the table is never freed.
  auto* getsets = new std::vector<PyGetSetDef>();
  std::vector<PyType_Slot> slots;
  if (class_spec.doc[0] != '\0') slots.push_back({Py_tp_doc, const_cast<char*>(class_spec.doc)});
  for (const ClassItem& item : class_spec.items) {
    if (item.kind == ClassItem::Kind::kSlot) slots.push_back({item.slot, item.function});
    if (item.kind == ClassItem::Kind::kReadOnly) {
      getsets->push_back({item.name, item.get, nullptr, item.doc, nullptr});
    }
  }
  if (!getsets->empty()) {
    getsets->push_back({});
    slots.push_back({Py_tp_getset, getsets->data()});
  }
  slots.push_back({Py_tp_base, &PyBaseObject_Type});
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(refuse_construction)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(class_spec.dealloc)});
  slots.push_back({0, nullptr});

  std::string full_name = std::string("builtins.") + class_spec.name;
  PyType_Spec type_spec{full_name.c_str(), static_cast<int>(class_spec.basic_size), 0,
                        Py_TPFLAGS_DEFAULT, slots.data()};
  PyObject* type = PyType_FromSpec(&type_spec);
  if (type == nullptr) {
    delete getsets;
    return fail(fetch_python_error());
  }
  PyTypeObject* expected = nullptr;
  if (!class_spec.cell->type.compare_exchange_strong(expected, reinterpret_cast<PyTypeObject*>(type))) {
    Py_DECREF(type);  // another thread's class won; keep that one
    return expected;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

// Removes this thread from the filling list on every way out.
class FillingMark {
 public:
  explicit FillingMark(ClassCell& cell) : cell_(cell) {}
  ~FillingMark() {
    std::lock_guard<std::mutex> hold(cell_.filling_lock);
    std::erase(cell_.filling, std::this_thread::get_id());
  }

 private:
  ClassCell& cell_;
};

Result<void> fill_dictionary(const ClassSpec& class_spec, PyTypeObject* type) {
  ClassCell& cell = *class_spec.cell;
  {
    std::lock_guard<std::mutex> hold(cell.filling_lock);
    auto self = std::this_thread::get_id();
    if (std::find(cell.filling.begin(), cell.filling.end(), self) != cell.filling.end()) {
      return {};  // asked again by the thread filling it
    }
    cell.filling.push_back(self);
  }
  FillingMark mark(cell);

  std::vector<std::pair<const char*, PyRef>> made;
  for (const ClassItem& item : class_spec.items) {
    if (item.kind != ClassItem::Kind::kClassAttribute) continue;
    Result<PyRef> object = item.factory();
    if (!object) {
      return fail(initialization_error(std::string("`") + class_spec.name + "." + item.name + "`",
                                       std::move(object.error())));
    }
    made.emplace_back(item.name, std::move(*object));
  }
  for (;;) {
    if (cell.dict_filled.load(std::memory_order_acquire)) return {};  // filled meanwhile
    bool busy = false;
    if (cell.storing.compare_exchange_strong(busy, true, std::memory_order_acq_rel)) break;
    // Another thread stores its attributes: wait with the thread state
    // released, so that the interpreter may pause this thread meanwhile.
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::yield();
    Py_END_ALLOW_THREADS
  }
  {
    std::lock_guard<std::mutex> hold(cell.filling_lock);
    cell.filling.clear();
  }
  for (auto& [name, object] : made) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, object.get()) < 0) {
      cell.storing.store(false, std::memory_order_release);  // another thread may try
      return fail(initialization_error(std::string("`") + class_spec.name + ".__dict__`",
                                       fetch_python_error()));
    }
  }
  cell.dict_filled.store(true, std::memory_order_release);
  return {};
}

}  // namespace

Result<PyTypeObject*> try_get_class_object(const ClassSpec& class_spec) {
  PyTypeObject* type = class_spec.cell->type.load(std::memory_order_acquire);
  if (type == nullptr) {
    Result<PyTypeObject*> created = create_class(class_spec);
    if (!created) {
      return fail(initialization_error(std::string("class ") + class_spec.name,
                                       std::move(created.error())));
    }
    type = *created;
  }
  if (class_spec.cell->dict_filled.load(std::memory_order_acquire)) return type;
  if (Result<void> filled = fill_dictionary(class_spec, type); !filled) {
    return fail(initialization_error(std::string("class ") + class_spec.name,
                                     std::move(filled.error())));
  }
  return type;
}

void class_object_fault(const ClassSpec& class_spec, PythonError error) {
  raise_python_error(std::move(error));
  PyErr_PrintEx(0);
  fault(std::string("failed to create type object for ") + class_spec.name);
}

}  // namespace morva
