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

#include "bridge/python_error.h"

namespace morva {

// The id of the interpreter that first initialised the module; -1 until then.
using OwnerInterpreter = std::atomic<std::int64_t>;

// Claims `owner` for the current interpreter, or succeeds when it already
// owns it. Refusals are ImportError:
//   "<module> does not support subinterpreters: ..." for another interpreter;
//   "<module> cannot be imported again after Py_FinalizeEx(): ..." for a new
//   interpreter under the owner's id.
Result<void> claim_interpreter(OwnerInterpreter& owner, const char* module);

}  // namespace morva
