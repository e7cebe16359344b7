// Records' fields read from Arrow columns: the columns of a table (a struct
// of columns, one record per row) are found by field name, and each is read
// as its field's kind needs:
//   float    float64, float32, or any integer type (converted as float() does)
//   int      any integer type, within the field's 64-bit or 32-bit range
//   instant  a timestamp of any unit, with or without a time zone (Arrow
//            stores the instant in UTC either way)
//   text     utf8, large_utf8, utf8_view, or a dictionary of them
//   member   integers that are members' values, or members' names as text
//            or as a dictionary of texts
// A value that no record may hold (a null, a number out of range, text that
// is not UTF-8, a name no member has) stops the reading with its field, row
// and reason; nothing is read past it. Pure C++.
#pragma once

#include <morva/record_fields.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/arrow_c_data.h"
#include "core/arrow_types.h"

namespace morva {

// Why Arrow data cannot be read as records: a table or column of a type
// that no field is read from (`wrong_type`), or a value. `field` names the
// field ("" for the table itself) and `row` the row, -1 when the reason is
// not about one value.
struct ArrowReadError {
  bool wrong_type;
  std::string_view field;
  std::int64_t row;
  std::string reason;
};

template <typename Fields>
class ArrowRecordReader {
 public:
  static constexpr std::size_t kCount = kFieldCount<Fields>;

  // Called with each row's fields in turn; false stops the reading (the
  // caller keeps its own reason).
  using Sink = bool (*)(void* context, const Fields& fields);

  // Binds each field that `constant` does not mark to the child of `table`
  // (the schema of a struct) with the field's name. Children that no field
  // names are never read. Errors: a table that is no struct, a field with
  // neither a column nor a constant, a column of a type its field is not
  // read from (named by its format).
  static std::expected<ArrowRecordReader, ArrowReadError> bind(
      const ArrowSchema& table, const std::array<bool, kCount>& constant);

  // Reads every row of `batch`, a struct array of the bound schema: each
  // row's fields are `base` with the bound fields replaced by the row's
  // values. Errors number rows from `first_row`. Gives false when the sink
  // stopped the reading.
  std::expected<bool, ArrowReadError> read(const ArrowArray& batch, std::int64_t first_row,
                                           const Fields& base, Sink sink, void* context) const;

  // The column of each field: a child of the table, or -1 for a constant.
  struct Column {
    int child = -1;
    ArrowType type{ArrowKind::kOther};   // the values' type (a dictionary's values)
    bool dictionary = false;             // indices of `index_type` into a dictionary
    ArrowType index_type{ArrowKind::kOther};
  };

 private:
  std::array<Column, kCount> columns_{};
};

}  // namespace morva
