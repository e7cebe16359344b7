// The classes morva_records.Rows and morva_records.Getter
// (rows_and_getter_classes.cc), as the functions rows() and getter()
// (record_rows.cc) make them once their arguments are bound.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "bridge/python_error.h"

namespace morva {

// How an instant is given: as its attribute reads it, or as an int.
enum class InstantForm : std::uint8_t { kDatetime, kMilliseconds, kNanoseconds };

// At most this many fields a row.
inline constexpr std::size_t kMostFields = 32;

// Rows over `records` (a list or tuple, read as it is; anything else through
// its iterator) of the fields `names` (1 to kMostFields of them) of `record`,
// the class given as record= (null or None: the first record's).
Result<PyRef> new_rows(PyObject* records, PyObject* record, PyObject* const* names,
                       Py_ssize_t count, InstantForm form);

// A getter of the fields `names` (1 to kMostFields of them) of `record`, a
// record class.
Result<PyRef> new_getter(PyObject* record, PyObject* const* names, Py_ssize_t count,
                         InstantForm form);

}  // namespace morva
