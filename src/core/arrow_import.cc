/*
 * Reads Arrow record batches, given as C data interface struct arrays, into records of a Fields
 * type. bind must come first: it matches each non-constant field to a child column by name and
 * checks that the column's type, or its dictionary's value type and integer index type, can be
 * read into that field. read then checks each bound child array and decodes each dictionary once
 * for the batch. After that it walks the rows in slices of kSliceRows, decoding column by column
 * into rows that start as copies of base, and hands each finished row to the sink. Errors carry
 * the field name and the absolute row number.
 */
#include "core/arrow_import.h"

#include <morva/utf8_validation.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text_concat.h"

namespace morva {
namespace {

// Rows are read a slice at a time: each column of the slice is decoded into
// an array of its field's values, in one loop per column, and then the rows
// of the slice are handed on.
constexpr std::int64_t kSliceRows = 512;

// ---------------------------------------------------------------------------
// Which field takes which column types.

template <typename Value>
constexpr bool reads_from(const ArrowType& type) noexcept {
  // Double fields take every integer and float column; the per-value conversion is in assign
  // below.
  if constexpr (std::is_same_v<Value, double>) {
    return type.is_integer() || type.is_float();
  } else if constexpr (std::is_same_v<Value, std::int64_t> ||
                       std::is_same_v<Value, std::int32_t>) {
    // Integer fields refuse float columns outright, even when the values are whole; range is
    // checked per value in assign.
    return type.is_integer();
  } else if constexpr (std::is_enum_v<Value>) {
    // An enum takes either the member's number from an integer column or its name from a text
    // column.
    return type.is_integer() || type.is_text();
  } else if constexpr (std::is_same_v<Value, std::string_view>) {
    return type.is_text();
  } else {
    // Any field value type not handled above fails here at compile time.
    static_assert(std::is_same_v<Value, InstantValue>);
    return type.kind == ArrowKind::kTimestamp;
  }
}

// This name completes bind's "cannot be read as ..." message.
template <typename Value>
constexpr std::string_view kind_name() noexcept {
  if constexpr (std::is_same_v<Value, double>) return "floats";
  if constexpr (std::is_same_v<Value, std::int64_t>) return "64-bit integers";
  if constexpr (std::is_same_v<Value, std::int32_t>) return "32-bit integers";
  if constexpr (std::is_enum_v<Value>) return "members";
  if constexpr (std::is_same_v<Value, std::string_view>) return "texts";
  if constexpr (std::is_same_v<Value, InstantValue>) return "instants";
}

// ---------------------------------------------------------------------------
// One value of a column as the field's value, or why not.

// A timestamp's value, in units of 1 / PerSecond seconds since the epoch.
template <std::int64_t PerSecond>
struct Timestamp {
  // Exposes the unit so that assign can read it from decltype(source) and divide by a constant.
  static constexpr std::int64_t kPerSecond = PerSecond;
  std::int64_t value;
};

// kReads uses this to admit Timestamp elements only for InstantValue fields.
template <typename T>
inline constexpr bool kIsTimestamp = false;
template <std::int64_t PerSecond>
inline constexpr bool kIsTimestamp<Timestamp<PerSecond>> = true;

// std::to_string takes int8 and uint8 as int, so such values print as numbers, not characters.
template <typename Integer>
std::string integer_text(Integer value) {
  return std::to_string(value);
}

// Whether a field of type Value is read from elements of type Source.
template <typename Value, typename Source>
inline constexpr bool kReads =
    (std::is_same_v<Value, double> && std::is_arithmetic_v<Source>) ||
    ((std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::int32_t> ||
      std::is_enum_v<Value>) && std::is_integral_v<Source>) ||
    ((std::is_enum_v<Value> || std::is_same_v<Value, std::string_view>) &&
     std::is_same_v<Source, std::string_view>) ||
    (std::is_same_v<Value, InstantValue> && kIsTimestamp<Source>);

// Each branch handles one (Value, Source) pair that kReads admits. On failure it writes the reason
// and returns false, and out may be left unwritten.
template <typename Source, typename Value>
bool assign(Source source, Value& out, std::string& reason) {
  if constexpr (std::is_same_v<Value, double> && std::is_arithmetic_v<Source>) {
    out = static_cast<double>(source);  // float()'s rounding: to nearest, ties to even
    return true;
  } else if constexpr ((std::is_same_v<Value, std::int64_t> ||
                        std::is_same_v<Value, std::int32_t>) &&
                       std::is_integral_v<Source>) {
    // std::in_range compares mathematical values across signedness. A uint64 of
    // 18446744073709551615 therefore fails for int64, while an int8 of -5 passes for int32.
    if (std::in_range<Value>(source)) [[likely]] {
      out = static_cast<Value>(source);
      return true;
    }
    reason = concat({integer_text(source), " is outside the signed ",
                     sizeof(Value) == 8 ? "64" : "32", "-bit range"});
    return false;
  } else if constexpr (std::is_enum_v<Value> && std::is_integral_v<Source>) {
    // The member number must fit in uint8 and be below the member count. With 3 members, 2 is
    // accepted and 3 is refused.
    if (source >= 0 && std::in_range<std::uint8_t>(source) &&
        static_cast<std::uint8_t>(source) < kMemberCount<Value>) [[likely]] {
      out = static_cast<Value>(source);
      return true;
    }
    reason = concat({integer_text(source), " is no ", kEnumName<Value>, " value"});
    return false;
  } else if constexpr (std::is_enum_v<Value> && std::is_same_v<Source, std::string_view>) {
    // The member value is the name's position in kMemberNames, and names are compared byte for
    // byte, so case matters.
    for (std::size_t value = 0; value < kMemberNames<Value>.size(); ++value) {
      if (kMemberNames<Value>[value] == source) {
        out = static_cast<Value>(value);
        return true;
      }
    }
    // Bytes that are not valid UTF-8 are replaced by a placeholder, so the reason itself is always
    // valid UTF-8.
    reason = concat({"'", is_valid_utf8(source) ? source : std::string_view("<not UTF-8>"),
                     "' is no ", kEnumName<Value>, " member"});
    return false;
  } else if constexpr (std::is_same_v<Value, std::string_view> &&
                       std::is_same_v<Source, std::string_view>) {
    // The field stores a string_view into the array's data buffer, so the record's text lives only
    // as long as the batch's memory.
    if (is_valid_utf8(source)) [[likely]] {
      out = source;
      return true;
    }
    reason = "the text is not valid UTF-8";
    return false;
  } else if constexpr (std::is_same_v<Value, InstantValue> && kIsTimestamp<Source>) {
    // Unix time, checked against the range here; the record API makes the
    // date of it, once.
    constexpr std::int64_t kPerSecond = decltype(source)::kPerSecond;
    // The value is split into whole seconds and a remainder scaled to nanoseconds. At
    // milliseconds, 1500 gives 1 s and 500 × 1000000 = 500000000 ns.
    const std::int64_t seconds = floor_div(source.value, kPerSecond);
    // Only the whole seconds are checked against the instant range.
    if (seconds >= kMinInstantUnixSecond && seconds <= kMaxInstantUnixSecond) [[likely]] {
      out = UnixTime{seconds, static_cast<std::uint32_t>(floor_mod(source.value, kPerSecond) *
                                                         (1000000000 / kPerSecond))};
      return true;
    }
    reason = concat({"the timestamp ", std::to_string(source.value),
                     " lies outside the instant range"});
    return false;
  } else {
    // The condition depends on Value, so the assertion fires only if this branch is ever
    // instantiated.
    static_assert(!sizeof(Value*), "binding refuses this column type for this field");
    return false;
  }
}

// ---------------------------------------------------------------------------
// Arrays.

// Where a failure lies: the index (within the range asked for) and why.
struct Failure {
  // The index counts from the start of the range that was asked for, not from the array's start.
  std::int64_t index;
  std::string reason;
};

// A nonzero null_count includes -1, which the interface uses for "not computed", so the bitmap is
// consulted then. An absent validity buffer means there are no nulls.
bool may_hold_nulls(const ArrowArray& array) noexcept {
  return array.null_count != 0 && array.n_buffers > 0 && array.buffers[0] != nullptr;
}

// The caller passes a logical index, and the array offset is added here. Bits run least
// significant first, so bit 10 is bit 2 of byte 1.
bool is_null(const ArrowArray& array, std::int64_t index) noexcept {
  const auto* validity = static_cast<const std::uint8_t*>(array.buffers[0]);
  const std::int64_t bit = array.offset + index;
  return (validity[bit >> 3] >> (bit & 7) & 1) == 0;
}

// The value texts of a utf8 or large_utf8 array.
template <typename Offset>
struct OffsetTexts {
  const Offset* offsets;
  const char* data;
  // The index passed in is physical (offset already added). The text runs from offsets[i] up to
  // offsets[i + 1].
  std::string_view operator()(std::int64_t physical) const noexcept {
    return std::string_view(data + offsets[physical],
                            static_cast<std::size_t>(offsets[physical + 1] - offsets[physical]));
  }
};

// The value texts of a utf8_view array: 16-byte views, the text inline when
// it has 12 bytes or fewer, else in data buffer `index` at `offset`.
struct ViewTexts {
  const std::uint8_t* views;
  const void* const* data_buffers;
  std::string_view operator()(std::int64_t physical) const noexcept {
    // Each view begins with its int32 length. Short texts sit inline from byte 4. Longer ones
    // store the buffer index at byte 8 and the offset at byte 12.
    const std::uint8_t* view = views + physical * 16;
    std::int32_t size;
    std::memcpy(&size, view, 4);
    if (size <= 12) {
      return std::string_view(reinterpret_cast<const char*>(view + 4),
                              static_cast<std::size_t>(size));
    }
    std::int32_t index, offset;
    std::memcpy(&index, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    return std::string_view(static_cast<const char*>(data_buffers[index]) + offset,
                            static_cast<std::size_t>(size));
  }
};

// Calls f with a reader of the array's elements by physical index, typed by
// its kind: numbers as their C type, texts as views, timestamps as such.
template <typename F>
decltype(auto) with_elements(const ArrowType& type, const ArrowArray& array, F&& f) {
  // This is null when buffer 1 is absent; read refuses such arrays before any element is read.
  const void* values = array.n_buffers > 1 ? array.buffers[1] : nullptr;
  // The null pointer argument only selects T, so one lambda serves every numeric kind.
  auto numbers = [&]<typename T>(T*) {
    const auto* data = static_cast<const T*>(values);
    return f([data](std::int64_t i) { return data[i]; });
  };
  switch (type.kind) {
    case ArrowKind::kInt8: return numbers(static_cast<std::int8_t*>(nullptr));
    case ArrowKind::kUInt8: return numbers(static_cast<std::uint8_t*>(nullptr));
    case ArrowKind::kInt16: return numbers(static_cast<std::int16_t*>(nullptr));
    case ArrowKind::kUInt16: return numbers(static_cast<std::uint16_t*>(nullptr));
    case ArrowKind::kInt32: return numbers(static_cast<std::int32_t*>(nullptr));
    case ArrowKind::kUInt32: return numbers(static_cast<std::uint32_t*>(nullptr));
    case ArrowKind::kInt64: return numbers(static_cast<std::int64_t*>(nullptr));
    case ArrowKind::kUInt64: return numbers(static_cast<std::uint64_t*>(nullptr));
    case ArrowKind::kFloat32: return numbers(static_cast<float*>(nullptr));
    case ArrowKind::kFloat64: return numbers(static_cast<double*>(nullptr));
    case ArrowKind::kTimestamp: {
      // One loop per unit: each divides by a constant.
      const auto* data = static_cast<const std::int64_t*>(values);
      auto stamps = [&]<std::int64_t PerSecond>() {
        return f([data](std::int64_t i) { return Timestamp<PerSecond>{data[i]}; });
      };
      // arrow_type_of yields only these four units, so the default case means nanoseconds.
      switch (type.units_per_second) {
        case 1: return stamps.template operator()<1>();
        case 1000: return stamps.template operator()<1000>();
        case 1000000: return stamps.template operator()<1000000>();
        default: return stamps.template operator()<1000000000>();
      }
    }
    case ArrowKind::kUtf8:
      return f(OffsetTexts<std::int32_t>{static_cast<const std::int32_t*>(values),
                                         static_cast<const char*>(array.buffers[2])});
    case ArrowKind::kLargeUtf8:
      return f(OffsetTexts<std::int64_t>{static_cast<const std::int64_t*>(values),
                                         static_cast<const char*>(array.buffers[2])});
    case ArrowKind::kUtf8View:
      // The +2 skips the validity and views buffers, so view buffer index 0 addresses buffers[2].
      return f(ViewTexts{static_cast<const std::uint8_t*>(values), array.buffers + 2});
    case ArrowKind::kStruct:
    case ArrowKind::kOther:
      break;
  }
  // Binding admits no other type.
  return f([](std::int64_t) { return std::int8_t{0}; });
}

// The buffers that an array of this type needs, in the C data interface.
std::int64_t buffers_needed(const ArrowType& type) noexcept {
  // The count includes validity. A view array with no data buffers still has validity, views and
  // sizes, which is 3.
  switch (type.kind) {
    case ArrowKind::kUtf8:
    case ArrowKind::kLargeUtf8: return 3;
    case ArrowKind::kUtf8View: return 3;  // views, data buffers, sizes: at least one more
    default: return 2;
  }
}

// Decodes elements [start, start + count) of `array` (logical indices) into
// out(0) to out(count - 1), each a Value&; nulls and values the field cannot
// hold are failures.
template <typename Value, typename Out>
bool decode(const ArrowType& type, const ArrowArray& array, std::int64_t start,
            std::int64_t count, Out out, Failure& failure) {
  // This is decided once per call rather than per element.
  const bool nulls = may_hold_nulls(array);
  return with_elements(type, array, [&](auto element) {
    // Pairs that bind refuses still have to compile, so they return false here without reading
    // anything.
    if constexpr (!kReads<Value, decltype(element(0))>) {
      return false;  // binding admits no such column
    } else {
    // first is a physical index for element(). is_null takes start + i because it adds the offset
    // itself.
    const std::int64_t first = array.offset + start;
    for (std::int64_t i = 0; i < count; ++i) {
      if (nulls && is_null(array, start + i)) [[unlikely]] {
        failure = Failure{i, "null, and records have no missing values"};
        return false;
      }
      // assign writes the reason straight into failure; only the index has to be filled in here.
      if (!assign(element(first + i), out(i), failure.reason)) [[unlikely]] {
        failure.index = i;
        return false;
      }
    }
    return true;
    }
  });
}

// The dictionary's entries as the field's values, each read once per batch:
// a failed entry is an error only for the rows that use it.
template <typename Value>
struct DecodedDictionary {
  std::vector<Value> values;
  std::vector<std::string> failures;  // "" for a good entry
};

template <typename Value>
DecodedDictionary<Value> decode_dictionary(const ArrowType& type, const ArrowArray& dictionary) {
  // Values start default-constructed and every failure starts empty, meaning a good entry.
  DecodedDictionary<Value> decoded;
  const auto size = static_cast<std::size_t>(dictionary.length);
  decoded.values.resize(size);
  decoded.failures.resize(size);
  std::int64_t next = 0;
  // decode stops at the first bad entry, so the loop records it and resumes just after it. For 5
  // entries with 1 and 3 bad: the call from 0 fails at 1 so next is 2, the call from 2 fails at
  // index 1 (entry 3) so next is 4, and the call from 4 succeeds.
  while (next < dictionary.length) {
    Failure failure{};
    Value* values = decoded.values.data() + next;
    if (decode<Value>(type, dictionary, next, dictionary.length - next,
                      [values](std::int64_t i) -> Value& { return values[i]; }, failure)) {
      break;
    }
    decoded.failures[static_cast<std::size_t>(next + failure.index)] = std::move(failure.reason);
    next += failure.index + 1;
  }
  return decoded;
}

// Elements [start, start + count) of an index array into `dictionary`.
template <typename Value, typename Out>
bool decode_indices(const ArrowType& index_type, const ArrowArray& indices,
                    const DecodedDictionary<Value>& dictionary, std::int64_t start,
                    std::int64_t count, Out out, Failure& failure) {
  const bool nulls = may_hold_nulls(indices);
  // The size is taken as unsigned so that indices of every integer width compare with it without
  // sign mixing.
  const auto size = static_cast<std::uint64_t>(dictionary.values.size());
  return with_elements(index_type, indices, [&](auto element) {
    const std::int64_t first = indices.offset + start;
    for (std::int64_t i = 0; i < count; ++i) {
      if (nulls && is_null(indices, start + i)) [[unlikely]] {
        failure = Failure{i, "null, and records have no missing values"};
        return false;
      }
      const auto index = element(first + i);
      // A non-integral index element compiles to a loop that writes nothing; bind admits only
      // integer index types.
      if constexpr (std::is_integral_v<decltype(index)>) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= size) [[unlikely]] {
          failure = Failure{i, concat({"the dictionary index ", std::to_string(index),
                                       " is outside its ", std::to_string(size), " values"})};
          return false;
        }
        const auto entry = static_cast<std::size_t>(index);
        // A bad entry fails only the rows that point to it, and each such row repeats the entry's
        // reason.
        if (!dictionary.failures[entry].empty()) [[unlikely]] {
          failure = Failure{i, dictionary.failures[entry]};
          return false;
        }
        out(i) = dictionary.values[entry];
      }
    }
    return true;
  });
}

// A tuple of Holder<Value> for the value type of every field.
template <typename Fields, template <typename> class Holder,
          typename = std::make_index_sequence<kFieldCount<Fields>>>
struct PerField;
// For fields of double and int64 this gives tuple<Holder<double>, Holder<int64_t>>. read uses it
// so every field has a dictionary slot; fields that are not dictionary-encoded leave theirs empty.
template <typename Fields, template <typename> class Holder, std::size_t... I>
struct PerField<Fields, Holder, std::index_sequence<I...>> {
  using type = std::tuple<Holder<FieldValueType<Fields, I>>...>;
};

// Table-wide errors carry no field name and row -1.
ArrowReadError table_error(std::string reason) {
  return ArrowReadError{true, {}, -1, std::move(reason)};
}

}  // namespace

// The fold over fields stops doing work once an error is set. Constant fields and unmatched
// columns keep a negative child, so read skips them and their rows keep base's values.
template <typename Fields>
std::expected<ArrowRecordReader<Fields>, ArrowReadError> ArrowRecordReader<Fields>::bind(
    const ArrowSchema& table, const std::array<bool, kCount>& constant) {
  const std::string_view format = table.format != nullptr ? table.format : "";
  if (arrow_type_of(format).kind != ArrowKind::kStruct) {
    return std::unexpected(table_error(
        concat({"expected a table, a struct of columns, not Arrow format '", format, "'"})));
  }
  ArrowRecordReader reader;
  std::optional<ArrowReadError> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ([&] {
      if (error || constant[I]) return;
      constexpr auto field = kField<Fields, I>;
      using Value = FieldValueType<Fields, I>;
      Column& column = reader.columns_[I];
      // The first child with an equal name wins, and children without a name are never matched.
      for (std::int64_t child = 0; child < table.n_children; ++child) {
        const ArrowSchema* schema = table.children[child];
        if (schema->name != nullptr && field.name == schema->name) {
          column.child = static_cast<int>(child);
          break;
        }
      }
      if (column.child < 0) {
        error = ArrowReadError{false, field.name, -1, "no column and no value for every row"};
        return;
      }
      const ArrowSchema& schema = *table.children[column.child];
      const std::string_view child_format = schema.format != nullptr ? schema.format : "";
      // For a dictionary-encoded column, the child's own format is the index type and the
      // dictionary's format is the value type.
      if (schema.dictionary != nullptr) {
        column.dictionary = true;
        column.index_type = arrow_type_of(child_format);
        column.type = arrow_type_of(schema.dictionary->format != nullptr ? schema.dictionary->format
                                                                          : "");
      } else {
        column.type = arrow_type_of(child_format);
      }
      // For example, a double field on a "u" column gives "a column of Arrow format 'u' cannot be
      // read as floats".
      if (!reads_from<Value>(column.type) ||
          (column.dictionary && !column.index_type.is_integer())) {
        const std::string_view shown =
            column.dictionary ? std::string_view(schema.dictionary->format) : child_format;
        error = ArrowReadError{
            true, field.name, -1,
            concat({"a column of Arrow format '", shown, "'", column.dictionary ? " (dictionary)" : "",
                    " cannot be read as ", kind_name<Value>()})};
      }
    }(), ...);
  }(std::make_index_sequence<kCount>{});
  if (error) return std::unexpected(std::move(*error));
  return reader;
}

// Returns true once every row has reached the sink, false as soon as the sink returns false, and
// an error otherwise.
template <typename Fields>
std::expected<bool, ArrowReadError> ArrowRecordReader<Fields>::read(
    const ArrowArray& batch, std::int64_t first_row, const Fields& base, Sink sink,
    void* context) const {
  if (batch.n_children < 0 || batch.length < 0 || batch.offset < 0) {
    return std::unexpected(table_error("the batch is malformed"));
  }
  // The rows of one slice, each `base` until its bound fields are decoded
  // into it, column by column; and each dictionary, decoded for this batch.
  std::vector<Fields> rows(static_cast<std::size_t>(std::min(kSliceRows, batch.length)), base);
  typename PerField<Fields, DecodedDictionary>::type dictionaries;

  std::optional<ArrowReadError> error;
  std::array<const ArrowArray*, kCount> arrays{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ([&] {
      const Column& column = columns_[I];
      if (error || column.child < 0) return;
      // A child index past n_children counts as a missing child and is reported as malformed.
      const ArrowArray* child =
          column.child < batch.n_children ? batch.children[column.child] : nullptr;
      const ArrowType& values = column.dictionary ? column.index_type : column.type;
      // The struct's rows are child elements from batch.offset on, so the child must be at least
      // that long. For dictionary columns the buffer check uses the index type.
      if (child == nullptr || child->length < batch.offset + batch.length || child->offset < 0 ||
          child->n_buffers < buffers_needed(values) ||
          (child->length > 0 && child->buffers[1] == nullptr) ||
          (column.dictionary && child->dictionary == nullptr)) {
        error = ArrowReadError{true, kField<Fields, I>.name, -1,
                               "the column's array is malformed"};
        return;
      }
      arrays[I] = child;
      // Each dictionary is decoded once here, before any slice, and its entries are shared by
      // every slice of the batch.
      if (column.dictionary) {
        const ArrowArray& dictionary = *child->dictionary;
        if (dictionary.length < 0 || dictionary.n_buffers < buffers_needed(column.type)) {
          error = ArrowReadError{true, kField<Fields, I>.name, -1,
                                 "the column's dictionary is malformed"};
          return;
        }
        using Value = FieldValueType<Fields, I>;
        std::get<I>(dictionaries) = decode_dictionary<Value>(column.type, dictionary);
      }
    }(), ...);
  }(std::make_index_sequence<kCount>{});
  if (error) return std::unexpected(std::move(*error));

  // A null row of the struct itself is an error, since records have no missing rows.
  const bool null_rows = may_hold_nulls(batch);
  for (std::int64_t start = 0; start < batch.length; start += kSliceRows) {
    const std::int64_t count = std::min(kSliceRows, batch.length - start);
    if (null_rows) {
      for (std::int64_t i = 0; i < count; ++i) {
        // is_null adds the batch's own offset to start + i.
        if (is_null(batch, start + i)) {
          return std::unexpected(ArrowReadError{false, {}, first_row + start + i,
                                                "the row is null"});
        }
      }
    }
    // The rows of a struct are its children's elements from the struct's
    // own offset on.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ([&] {
        const Column& column = columns_[I];
        if (error || column.child < 0) return;
        Failure failure{};
        using Value = FieldValueType<Fields, I>;
        Fields* slice = rows.data();
        auto out = [slice](std::int64_t i) -> Value& {
          return slice[i].*(kField<Fields, I>.member);
        };
        // at is a logical index into the child, so the decoders add the child's own offset to it.
        const std::int64_t at = batch.offset + start;
        const bool decoded =
            column.dictionary
                ? decode_indices(column.index_type, *arrays[I], std::get<I>(dictionaries), at,
                                 count, out, failure)
                : decode<Value>(column.type, *arrays[I], at, count, out, failure);
        // Later fields skip once this is set, and no row of the failing slice reaches the sink,
        // even rows before the failure. For example, first_row 1000, slice start 512 and index 3
        // report row 1515.
        if (!decoded) {
          error = ArrowReadError{false, kField<Fields, I>.name, first_row + start + failure.index,
                                 std::move(failure.reason)};
        }
      }(), ...);
    }(std::make_index_sequence<kCount>{});
    if (error) return std::unexpected(std::move(*error));
    for (std::int64_t i = 0; i < count; ++i) {
      // A false from the sink ends the read, and later slices are never decoded.
      if (!sink(context, rows[static_cast<std::size_t>(i)])) return false;
    }
  }
  return true;
}

// The member templates are defined only in this file, so these four field sets are the only ones
// other files can use.
template class ArrowRecordReader<PairFields>;
template class ArrowRecordReader<CandleFields>;
template class ArrowRecordReader<OrderFields>;
template class ArrowRecordReader<PositionFields>;

}  // namespace morva
