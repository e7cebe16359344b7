// Records' fields written as Arrow columns, and handed out through the Arrow
// C data and C stream interfaces. One schema per record, derived from its
// description: a struct of one non-nullable column per field, in declared
// order, named as the field:
//   float    float64                                   "g"
//   int      int64 or int32                            "l" / "i"
//   instant  timestamp in nanoseconds, UTC             "tsn:UTC"
//   text     utf8                                      "u"
//   member   int8 indices into a utf8 dictionary of    "c", dictionary "u"
//            every member's name, in value order
// An instant writes as the value its read shows: a leap second as second
// 59 of its minute, with the fraction of the second past it. Nanosecond
// timestamps hold 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z; an instant outside cannot be written.
// Rows go into batches of at most kMaxBatchRows, and a batch ends early
// before its texts would pass 2^31 - 1 bytes in one column. Pure C++.
#pragma once

#include <morva/record_fields.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/arrow_c_data.h"

namespace morva {

inline constexpr std::int64_t kMaxBatchRows = std::int64_t{1} << 20;

// The buffers of a constant utf8 array: a member column's dictionary.
struct ArrowNames {
  const std::int32_t* offsets;  // count + 1
  const char* bytes;
  std::int64_t count;
};

// One column of the schema: its name and format; a member column also has
// the names of its members as its dictionary.
struct ArrowColumnType {
  std::string_view name;
  const char* format;
  const ArrowNames* dictionary;  // null for other columns
};

// The columns of written records, batch by batch. Exported arrays share it
// and keep it alive until the last one is released.
struct ArrowBatches {
  struct Batch {
    std::int64_t length;
    // Per column: validity (always null: no field is ever missing), then the
    // values, or a text column's offsets and bytes.
    std::vector<std::array<const void*, 3>> buffers;
    std::shared_ptr<const void> storage;  // what the buffers point into
  };
  std::span<const ArrowColumnType> columns;
  std::vector<Batch> batches;
};

// Why a record cannot be written: the field, and the reason.
struct ArrowWriteError {
  std::string_view field;
  std::string reason;
};

template <typename Fields>
class ArrowRecordWriter {
 public:
  // `expected_rows` sizes the columns ahead; more rows may come.
  explicit ArrowRecordWriter(std::int64_t expected_rows = 0);
  ~ArrowRecordWriter();
  ArrowRecordWriter(const ArrowRecordWriter&) = delete;
  ArrowRecordWriter& operator=(const ArrowRecordWriter&) = delete;

  // The record's schema.
  static std::span<const ArrowColumnType> columns() noexcept;

  // Appends one record's fields as a row; when a field cannot be written,
  // nothing of the row is.
  std::expected<void, ArrowWriteError> append(const Fields& fields);

  // Every row appended, as batches; the writer is empty afterwards.
  std::shared_ptr<const ArrowBatches> finish();

 private:
  struct Store;
  void close_batch();

  std::unique_ptr<Store> store_;
  std::shared_ptr<ArrowBatches> batches_;
  std::int64_t expected_rows_;
  std::int64_t written_ = 0;  // rows in closed batches
};

// The schema of `batches` into `out`, which its consumer releases.
void export_schema(std::span<const ArrowColumnType> columns, ArrowSchema* out);

// Batch `index` of `batches` into `out` as a struct array, which its
// consumer releases; it keeps `batches` alive until then.
void export_batch(const std::shared_ptr<const ArrowBatches>& batches, std::size_t index,
                  ArrowArray* out);

// A stream of every batch, in order, with their schema, into `out`.
void export_stream(const std::shared_ptr<const ArrowBatches>& batches, ArrowArrayStream* out);

}  // namespace morva
