// The host method records of the module functions. Each is one static record
// that the function object refers to for the life of the process.
#pragma once

#include <Python.h>

namespace morva {

extern PyMethodDef safe_float_method;
extern PyMethodDef truncate_to_day_method;
extern PyMethodDef str_to_date_method;
extern PyMethodDef date_to_str_method;
extern PyMethodDef ms_to_date_method;
extern PyMethodDef now_date_method;
extern PyMethodDef now_ms_method;

}  // namespace morva
