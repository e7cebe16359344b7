// Shared state that threads reach at once: on a free-threaded interpreter
// (Py_GIL_DISABLED) nothing serialises them, and on any interpreter the
// holder of the interpreter lock may run Python code that lets another
// thread in.
//
// - ObjectLock: holds a mutable container (a list) still while native code
//   reads its item array, as CPython's own list functions do: a critical
//   section on a free-threaded build, nothing on a build with a GIL.
// - list_item: an item of a list that other threads may change.
// - ProcessObject: an object made on first use and kept for the life of the
//   process, published through an atomic pointer. Threads that race the first
//   use may each make one; one is kept and the others are dropped. It never
//   blocks: a function-local static would make the other threads wait, still
//   attached to the interpreter, while the first runs Python code, which a
//   free-threaded interpreter's stop-the-world pause can turn into a
//   deadlock.
// - declare_free_threading: the modules' declaration that they need no GIL,
//   made once every piece of their shared state is one of the above, an
//   atomic, a lock held without Python code, or set before the module is
//   published.
#pragma once

#include <Python.h>

#include <atomic>

namespace morva {

// Declares, on a free-threaded build, that the module runs without the GIL,
// as single-phase initialisation does it; nothing elsewhere. 0, or -1 with an
// error set.
inline int declare_free_threading([[maybe_unused]] PyObject* module) noexcept {
#ifdef Py_GIL_DISABLED
  return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#else
  return 0;
#endif
}

class ObjectLock {
 public:
  explicit ObjectLock([[maybe_unused]] PyObject* object) noexcept {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_Begin(&section_, object);
#endif
  }
  ~ObjectLock() {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_End(&section_);
#endif
  }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
#ifdef Py_GIL_DISABLED
  PyCriticalSection section_;
#endif
};

// Item `index` (>= 0) of the list `list`: a new reference, or null past its
// end, with no error set. Another thread may change the list meanwhile; the
// item is then one that was there. A free-threaded build reads it as the
// interpreter's own list iterator does, without the list's lock
// (PyList_GetItemRef: the item array is freed only after every thread has
// passed a quiescent point, and the reference is taken only if the item is
// still alive), so threads that share one list do not contend for its lock.
// On 3.13 and 3.14 a slice assignment moves the item array with a plain
// memmove that ThreadSanitizer reports against that read: the interpreter's
// own race, suppressed in scripts/tsan-cpython.supp as CPython's own
// suppressions do.
// No reference to the list is taken.
inline PyObject* list_item(PyObject* list, Py_ssize_t index) noexcept {
#ifdef Py_GIL_DISABLED
  PyObject* item = PyList_GetItemRef(list, index);
  if (item == nullptr) [[unlikely]] PyErr_Clear();  // the IndexError past its end
  return item;
#else
  return index < PyList_GET_SIZE(list) ? Py_NewRef(PyList_GET_ITEM(list, index)) : nullptr;
#endif
}

class ProcessObject {
 public:
  // The kept object (borrowed), made by `make` (a new reference, or null
  // with an error set) on first use; null with the error set if it failed.
  template <typename Make>
  PyObject* get(Make&& make) noexcept {
    if (PyObject* known = object_.load(std::memory_order_acquire)) [[likely]] return known;
    PyObject* made = make();
    if (made == nullptr) return nullptr;
    PyObject* kept = nullptr;
    if (object_.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made);  // another thread's object was kept first
    return kept;
  }

 private:
  std::atomic<PyObject*> object_{nullptr};
};

}  // namespace morva
