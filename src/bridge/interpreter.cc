#include "bridge/interpreter.h"

#include <string>

#include "core/text_concat.h"

namespace morva {

Result<void> claim_interpreter(OwnerInterpreter& owner, const char* module) {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::int64_t current = PyInterpreterState_GetID(interpreter);
  if (current == -1) return fail(fetch_python_error());
  PyObject* dict = PyInterpreterState_GetDict(interpreter);  // borrowed
  if (dict == nullptr) {
    return fail(PyExc_ImportError,
                concat({module, " cannot keep its state: the interpreter has no dict"}));
  }
  const std::string mark_name = concat({module, ".owner"});
  PyRef mark = certain(PyUnicode_FromStringAndSize(mark_name.data(),
                                                   static_cast<Py_ssize_t>(mark_name.size())));

  std::int64_t claimed = owner.load();
  if (claimed == -1) {
    // The mark goes first: another thread of this interpreter may find the
    // claim made before this call returns, and must find the mark with it.
    if (PyDict_SetItem(dict, mark.get(), Py_True) < 0) return fail(fetch_python_error());
    if (owner.compare_exchange_strong(claimed, current)) return {};
  }
  if (claimed != current) {
    return fail(PyExc_ImportError,
                concat({module,
                        " does not support subinterpreters: it can only be used from the "
                        "interpreter that first imported it"}));
  }
  const int marked = PyDict_Contains(dict, mark.get());
  if (marked < 0) return fail(fetch_python_error());
  if (marked == 0) {
    return fail(PyExc_ImportError,
                concat({module,
                        " cannot be imported again after Py_FinalizeEx(): its state belonged "
                        "to the finalized interpreter and lasts as long as the process"}));
  }
  return {};
}

}  // namespace morva
