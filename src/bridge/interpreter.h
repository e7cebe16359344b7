// The one interpreter a module serves. The modules keep process-wide state
// (class objects, cached references), so the first interpreter that
// initialises one owns it and every other is refused.
#pragma once

#include <atomic>
#include <cstdint>

#include "bridge/python_error.h"

namespace morva {

// The id of the interpreter that first initialised the module; -1 until then.
using OwnerInterpreter = std::atomic<std::int64_t>;

// Claims `owner` for the current interpreter, or succeeds when it already
// owns it; any other interpreter gets ImportError "<module> does not support
// subinterpreters: ...".
Result<void> claim_interpreter(OwnerInterpreter& owner, const char* module);

}  // namespace morva
