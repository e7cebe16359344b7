// The read-only record classes, one per record of the list in
// morva/record_fields.h. Each field is a read-only attribute with a Chinese
// doc; every read builds a new object (text as str, numbers as float or int,
// enumeration fields as new members, instants as datetimes in UTC). A record
// owns its text fields and nothing else. The module itself never creates
// records: morva_records does for Python code, and native code does, both
// through the record API installed with the package; unpickling goes through
// morva_records too.
#pragma once

#include <type_traits>

#include "types/class_object.h"

namespace morva {

// The class of the record that `Fields` describes, for every record of the
// list.
template <typename Fields>
struct RecordClass {
  static const ClassSpec definition;
};

template <typename Fields>
constexpr const ClassSpec& record_class() noexcept {
  return RecordClass<Fields>::definition;
}

}  // namespace morva
