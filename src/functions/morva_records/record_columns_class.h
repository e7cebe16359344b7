// The class morva_records.RecordColumns (record_columns_class.cc), as
// to_arrow() (arrow_columns.cc) makes it from the columns it wrote.
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include "bridge/python_error.h"

namespace morva {

struct ArrowBatches;

// A RecordColumns of `rows` records of `record_class` (named `record_name`,
// a literal), sharing `batches`.
Result<PyRef> new_record_columns(PyObject* record_class, std::string_view record_name,
                                 std::shared_ptr<const ArrowBatches> batches, Py_ssize_t rows);

}  // namespace morva
