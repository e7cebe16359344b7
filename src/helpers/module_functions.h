// The host method records of the module functions. Each is one static record
// that the function object refers to for the life of the process.
#pragma once

#include <Python.h>

namespace morva {

extern PyMethodDef safe_float_method;

}  // namespace morva
