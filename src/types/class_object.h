// Class objects: every class the module exports is a heap type built once
// per process from its constant ClassSpec, the first time it is asked for.
//
// A class is its table: name, doc, instance layout and items (class
// attributes made by factories, read-only attributes, slots). Each class:
//   - is named "builtins.<Name>", so __module__ is "builtins";
//   - has the host's default flags only: no subclassing, no __dict__, no weak
//     references, not tracked by the cycle collector, not immutable;
//   - refuses construction: "No constructor defined for <Name>";
//   - releases on deallocation what its fields own, then the reference to the
//     class that every instance holds.
// Needs the interpreter lock throughout.
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/entry_guard.h"
#include "bridge/python_error.h"
#include <morva/record_layout.h>

namespace morva {

// A class attribute's factory: the new object stored under its name.
using ClassFactory = Result<PyRef> (*)();

struct ClassItem {
  enum class Kind { kClassAttribute, kReadOnly, kSlot };

  Kind kind;
  const char* name = nullptr;        // class and read-only attributes
  ClassFactory factory = nullptr;    // class attribute
  getter get = nullptr;              // read-only attribute
  const char* doc = nullptr;         // read-only attribute
  int slot = 0;                      // slot id (Py_tp_repr, ...)
  void* function = nullptr;          // slot function

  static constexpr ClassItem class_attribute(const char* name, ClassFactory factory) {
    return {Kind::kClassAttribute, name, factory};
  }
  static constexpr ClassItem read_only(const char* name, getter get, const char* doc) {
    return {Kind::kReadOnly, name, nullptr, get, doc};
  }
  template <typename Function>
  static ClassItem slot_function(int slot, Function* function) {
    return {Kind::kSlot, nullptr, nullptr, nullptr, nullptr, slot,
            reinterpret_cast<void*>(function)};
  }
};

// The per-process state of a class: empty until first asked for; then the
// class object (kept for the life of the process), and once every class
// attribute is stored, the dict-filled mark. The filling-threads list lets
// the thread filling the dictionary ask for the class again (a factory that
// makes an instance of its own class) without starting over.
// Only one thread stores the attributes (`storing`), so a member object
// once seen in the class stays the one there; a thread that finds another
// storing waits for it, and tries itself if that one failed.
struct ClassCell {
  std::atomic<PyTypeObject*> type{nullptr};
  std::atomic<bool> dict_filled{false};
  std::atomic<bool> storing{false};
  std::mutex filling_lock;
  std::vector<std::thread::id> filling;  // guarded by filling_lock
};

struct ClassSpec {
  const char* name;                 // ASCII, "RunMode"
  const char* doc;                  // UTF-8; "" for none
  Py_ssize_t basic_size;            // sizeof the instance layout
  std::span<const ClassItem> items;
  destructor dealloc;               // dealloc_with<field clean-up>
  ClassCell* cell;
};

// The ready class (borrowed; it lives as long as the process), or an error:
// RuntimeError "An error occurred while initializing class <Name>" whose
// cause is what failed.
Result<PyTypeObject*> try_get_class_object(const ClassSpec& class_spec);

// The same, for use after import: a failure is printed, then a fault.
inline PyTypeObject* get_class_object(const ClassSpec& class_spec);

// A shared read of `instance`, held while a slot or getter makes its result
// (SharedRead, the record layout's); refused with RuntimeError "Already
// mutably borrowed" only while the counter marks exclusive use. `basic_size`
// is the instance's class's.
Result<SharedRead> take_shared_read(PyObject* instance, Py_ssize_t basic_size);

// Whether a shared read would be granted now, without taking one.
inline bool shared_read_available(PyObject* instance, Py_ssize_t basic_size) noexcept {
  return SharedRead::available(read_counter_of(instance, basic_size));
}

// The receiver check of every slot: an instance of the class (or subclass),
// else TypeError "'<T>' object cannot be converted to '<Name>'"; then a shared
// read.
Result<SharedRead> check_receiver(PyObject* object, const ClassSpec& class_spec);

// The Py_tp_dealloc of every class: the field clean-up, the storage through
// the type's tp_free, then the instance's reference to its type.
template <void (*CleanUp)(PyObject*)>
void dealloc_with(PyObject* self) noexcept;

[[noreturn]] void class_object_fault(const ClassSpec& class_spec, PythonError error);

inline PyTypeObject* get_class_object(const ClassSpec& class_spec) {
  if (class_spec.cell->dict_filled.load(std::memory_order_acquire)) [[likely]] {
    return class_spec.cell->type.load(std::memory_order_relaxed);
  }
  Result<PyTypeObject*> type = try_get_class_object(class_spec);
  if (!type) class_object_fault(class_spec, std::move(type.error()));
  return *type;
}

inline Result<SharedRead> take_shared_read(PyObject* instance, Py_ssize_t basic_size) {
  std::optional<SharedRead> read = SharedRead::take(read_counter_of(instance, basic_size));
  if (!read) [[unlikely]] return fail(PyExc_RuntimeError, "Already mutably borrowed");
  return std::move(*read);
}

inline Result<SharedRead> check_receiver(PyObject* object, const ClassSpec& class_spec) {
  if (!PyObject_TypeCheck(object, get_class_object(class_spec))) [[unlikely]] {
    return fail(PythonError::type_mismatch(object, class_spec.name));
  }
  return take_shared_read(object, class_spec.basic_size);
}

template <void (*CleanUp)(PyObject*)>
void dealloc_with(PyObject* self) noexcept {
  guard_void([self] {
    PyTypeObject* type = Py_TYPE(self);
    if constexpr (CleanUp != nullptr) CleanUp(self);
    type->tp_free(self);
    Py_DECREF(type);
  });
}

}  // namespace morva
