#include "bridge/interpreter.h"

#include <string>

namespace morva {

Result<void> claim_interpreter(OwnerInterpreter& owner, const char* module) {
  std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) return fail(fetch_python_error());
  std::int64_t expected = -1;
  if (!owner.compare_exchange_strong(expected, current) && expected != current) {
    return fail(PyExc_ImportError,
                std::string(module) +
                    " does not support subinterpreters: it can only be used from the "
                    "interpreter that first imported it");
  }
  return {};
}

}  // namespace morva
