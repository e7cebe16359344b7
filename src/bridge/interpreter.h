// The one interpreter a module serves. The modules keep process-wide state
// (class objects, cached references), so the first interpreter that
// initialises one owns it and every other is refused.
//
// "Every other" includes an interpreter that a program embedding Python
// creates after Py_FinalizeEx(): the main interpreter of the new runtime
// takes the id the finalized one had, but the state the module built belongs
// to the interpreter that is gone, and cannot be rebuilt. The owner leaves a
// mark in its interpreter's dict, which finalization clears; a new
// interpreter under the owner's id lacks it and is refused too.
#pragma once

#include <atomic>
#include <cstdint>

#include "bridge/py_ref.h"
#include "bridge/python_error.h"
#include "bridge/thread_safety.h"
#include "fault/fault.h"

namespace morva {

// The id of the interpreter that first initialised the module; -1 until then.
using OwnerInterpreter = std::atomic<std::int64_t>;

// Claims `owner` for the current interpreter, or succeeds when it already
// owns it. Refusals are ImportError:
//   "<module> does not support subinterpreters: ..." for another interpreter;
//   "<module> cannot be imported again after Py_FinalizeEx(): ..." for a new
//   interpreter under the owner's id.
Result<void> claim_interpreter(OwnerInterpreter& owner, const char* module);

// The module built by the first successful initialisation, kept for the life
// of the process; a later initialisation hands out the same module.
class ModuleCell {
 public:
  // The kept module (a new reference), or null before one is kept.
  PyRef get() const noexcept { return PyRef::borrow(module_.load(std::memory_order_acquire)); }

  // Keeps `built` unless another was kept first; gives the kept one.
  PyRef keep(PyRef built) noexcept {
    PyObject* kept = nullptr;
    if (module_.compare_exchange_strong(kept, built.get(), std::memory_order_acq_rel)) {
      return PyRef::borrow(built.release());  // the cell holds the first reference
    }
    return PyRef::borrow(kept);  // another build won; `built` is released
  }

 private:
  std::atomic<PyObject*> module_{nullptr};
};

// The initialisation of either module (single-phase): fault reporting
// installed, the interpreter claimed for `name`, then the module that an
// earlier initialisation built handed out again, or a new one built from
// `definition`, declared free of the GIL, filled by fill(module) and kept.
template <typename Fill>
Result<PyRef> initialise_module(PyModuleDef& definition, const char* name,
                                OwnerInterpreter& owner, ModuleCell& cell, Fill&& fill) {
  install_fault_reporting();
  if (Result<void> claimed = claim_interpreter(owner, name); !claimed) {
    return fail(std::move(claimed.error()));
  }
  if (PyRef cached = cell.get()) return cached;
  PyRef module = PyRef::steal(PyModule_Create2(&definition, PYTHON_API_VERSION));
  if (!module) return fail(fetch_python_error());
  if (declare_free_threading(module.get()) < 0) return fail(fetch_python_error());
  if (Result<void> filled = fill(module.get()); !filled) return fail(std::move(filled.error()));
  return cell.keep(std::move(module));
}

// Adds the class `definition` describes to `module` under `name`, and keeps it in
// `cell` (a reference for the life of the process; the module holds
// another) for the functions that make its instances.
inline Result<void> add_module_type(PyObject* module, PyType_Spec& definition, const char* name,
                                    std::atomic<PyTypeObject*>& cell) {
  PyObject* type = PyType_FromModuleAndSpec(module, &definition, nullptr);
  if (type == nullptr) return fail(fetch_python_error());
  cell.store(reinterpret_cast<PyTypeObject*>(type), std::memory_order_release);
  if (PyModule_AddObjectRef(module, name, type) < 0) return fail(fetch_python_error());
  return {};
}

}  // namespace morva
