#include "core/arrow/arrow_export.h"

#include <morva/utf8_validation.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/text_concat.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morva {
namespace {

// ---------------------------------------------------------------------------
// The schema of each record, from its description.

// Each enumeration's member names as the buffers of a utf8 array, made at
// compile time.
template <typename Enum>
inline constexpr auto kNameOffsets = [] {
  std::array<std::int32_t, kMemberCount<Enum> + 1> offsets{};
  for (std::size_t i = 0; i < kMemberCount<Enum>; ++i) {
    offsets[i + 1] = offsets[i] + static_cast<std::int32_t>(kMemberNames<Enum>[i].size());
  }
  return offsets;
}();

template <typename Enum>
inline constexpr auto kNameBytes = [] {
  std::array<char, static_cast<std::size_t>(kNameOffsets<Enum>.back()) + 1> bytes{};
  std::size_t at = 0;
  for (std::string_view name : kMemberNames<Enum>) {
    for (char c : name) bytes[at++] = c;
  }
  return bytes;
}();

template <typename Enum>
inline constexpr ArrowNames kNames{kNameOffsets<Enum>.data(), kNameBytes<Enum>.data(),
                                   kMemberCount<Enum>};

template <typename Value>
constexpr const ArrowNames* dictionary_of() noexcept {
  if constexpr (std::is_enum_v<Value>) {
    return &kNames<Value>;
  } else {
    return nullptr;
  }
}

template <typename Fields>
inline constexpr auto kColumnTypes = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<ArrowColumnType, sizeof...(I)>{
      ArrowColumnType{kField<Fields, I>.name, FieldTraits<FieldValueType<Fields, I>>::arrow_format,
                      dictionary_of<FieldValueType<Fields, I>>()}...};
}(std::make_index_sequence<kFieldCount<Fields>>{});

// ---------------------------------------------------------------------------
// One batch's columns while rows are written. Each column is sized for the
// batch when it starts, so a row writes into place; a row that fails is
// taken back by cutting each column to the rows before it.

// Nanoseconds since the epoch of the instant as a read shows it, or nullopt
// outside what an int64 holds.
std::optional<std::int64_t> nanoseconds_of(const UtcInstant& instant) noexcept {
  const std::uint32_t fraction =
      instant.fraction >= kNanosPerSecond ? instant.fraction - kNanosPerSecond : instant.fraction;
  const std::int64_t seconds = instant.unix_seconds();
  // Seconds strictly inside the range need no further check; at its ends, 128
  // bits tell (the seconds alone may pass the range that seconds and fraction
  // together are within: 1677-09-21T00:12:43.145224192Z).
  constexpr std::int64_t kInside = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (seconds >= -kInside && seconds <= kInside) [[likely]] {
    return seconds * kNanosPerSecond + fraction;
  }
  const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + fraction;
  if (total < std::numeric_limits<std::int64_t>::min() ||
      total > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(total);
}

// Memory for a column: 64-byte aligned, as Arrow recommends. A large one is
// also aligned to 2 MiB and offered to the kernel as huge pages: a column of
// a million rows is then a handful of page faults instead of thousands,
// which otherwise cost more than writing the values.
struct ColumnMemory {
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void operator()(void* memory) const noexcept { std::free(memory); }

  static void* allocate(std::size_t bytes) {
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : 64;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: where the kernel has no huge pages, nothing changes.
    if (alignment == kHugePage) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
  }
};

// A column's values, sized ahead and written in place: unlike a vector's,
// new space is not filled with zeros first.
template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Room for `size` values; the first `kept` that exist (those already
  // written) stay.
  void reserve(std::size_t size, std::size_t kept) {
    if (size <= capacity_) return;
    std::unique_ptr<T[], ColumnMemory> grown(
        static_cast<T*>(ColumnMemory::allocate(size * sizeof(T))));
    kept = std::min(kept, capacity_);
    if (kept != 0) std::memcpy(grown.get(), data_.get(), kept * sizeof(T));
    data_ = std::move(grown);
    capacity_ = size;
  }
  T& operator[](std::size_t index) noexcept { return data_[index]; }
  const T* data() const noexcept { return data_.get(); }

 private:
  std::unique_ptr<T[], ColumnMemory> data_;
  std::size_t capacity_ = 0;
};

// The reason a value is refused: no record made through the record API holds
// one, but memory filled another way may, and it is not written as data that
// would read as something else.
using Refusal = std::optional<std::string>;

// A value of fixed width as its column holds it: floats and integers as
// they are; instants as nanoseconds; members as their int8 index. Any other
// kind needs a column of its own (Arrow packs a bool in bits, not bytes).
template <typename Value>
constexpr auto fixed_width() noexcept {
  if constexpr (std::is_enum_v<Value>) {
    return std::int8_t{};
  } else if constexpr (std::is_same_v<Value, InstantValue>) {
    return std::int64_t{};
  } else if constexpr (std::is_same_v<Value, double> || std::is_same_v<Value, std::int64_t> ||
                       std::is_same_v<Value, std::int32_t>) {
    return Value{};
  } else {
    static_assert(kUnhandledKind<Value>, "ColumnStore (arrow_export.cc): handle the field kind");
  }
}

template <typename Value>
struct ColumnStore {
  using Stored = decltype(fixed_width<Value>());
  Buffer<Stored> values;

  void start(std::size_t size, std::size_t rows) { values.reserve(size, rows); }
  void cut(std::size_t) {}
  bool fits(const Value&) const noexcept { return true; }

  Refusal write(std::size_t row, const Value& value) {
    if constexpr (std::is_same_v<Value, InstantValue>) {
      const std::optional<UtcInstant> instant = FieldTraits<InstantValue>::instant(value);
      if (!instant) [[unlikely]] return "it " + *FieldTraits<InstantValue>::check(value);
      const std::optional<std::int64_t> stamp = nanoseconds_of(*instant);
      if (!stamp) [[unlikely]] {
        return concat({"the instant in the year ", std::to_string(instant->date.year),
                       " lies outside the nanosecond timestamps of 1677-09-21 to 2262-04-11"});
      }
      values[row] = *stamp;
    } else if constexpr (std::is_enum_v<Value>) {
      if (FieldRefusal refused = FieldTraits<Value>::check(value)) [[unlikely]] {
        return "it " + *refused;
      }
      values[row] = static_cast<std::int8_t>(value);
    } else {
      values[row] = value;
    }
    return std::nullopt;
  }

  const void* values_buffer() const noexcept { return values.data(); }
  const void* data_buffer() const noexcept { return nullptr; }
};

template <>
struct ColumnStore<std::string_view> {
  static constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  Buffer<std::int32_t> offsets;
  std::string bytes;

  void start(std::size_t size, std::size_t rows) {
    offsets.reserve(size + 1, rows + 1);
    offsets[0] = 0;
    bytes.reserve(size * 8);
  }
  void cut(std::size_t rows) { bytes.resize(static_cast<std::size_t>(offsets[rows])); }
  // Whether the batch's texts stay within 2^31 - 1 bytes with this one.
  bool fits(std::string_view text) const noexcept { return bytes.size() + text.size() <= kMaxBytes; }

  Refusal write(std::size_t row, std::string_view text) {
    if (text.size() > kMaxBytes) [[unlikely]] return "the text is longer than 2^31 - 1 bytes";
    if (FieldRefusal refused = FieldTraits<std::string_view>::check(text)) [[unlikely]] {
      return "it " + *refused;
    }
    bytes.append(text);
    offsets[row + 1] = static_cast<std::int32_t>(bytes.size());
    return std::nullopt;
  }

  const void* values_buffer() const noexcept { return offsets.data(); }
  const void* data_buffer() const noexcept { return bytes.data(); }
};

}  // namespace

// The columns of the batch being written, one store per field.
template <typename Fields>
struct ArrowRecordWriter<Fields>::Store {
  template <typename Sequence>
  struct Columns;
  template <std::size_t... I>
  struct Columns<std::index_sequence<I...>> {
    using type = std::tuple<ColumnStore<FieldValueType<Fields, I>>...>;
  };
  typename Columns<std::make_index_sequence<kFieldCount<Fields>>>::type columns;
  std::int64_t rows = 0;
  std::int64_t capacity = 0;

  void start(std::int64_t size) {
    capacity = size;
    std::apply(
        [&](auto&... column) {
          (column.start(static_cast<std::size_t>(size), static_cast<std::size_t>(rows)), ...);
        },
        columns);
  }
  void cut(std::int64_t size) {
    std::apply([&](auto&... column) { (column.cut(static_cast<std::size_t>(size)), ...); },
               columns);
  }
};

template <typename Fields>
ArrowRecordWriter<Fields>::ArrowRecordWriter(std::int64_t expected_rows)
    : store_(std::make_unique<Store>()), batches_(std::make_shared<ArrowBatches>()),
      expected_rows_(expected_rows) {
  batches_->columns = columns();
  store_->start(std::clamp<std::int64_t>(expected_rows, 1, kMaxBatchRows));
}

template <typename Fields>
ArrowRecordWriter<Fields>::~ArrowRecordWriter() = default;

template <typename Fields>
std::span<const ArrowColumnType> ArrowRecordWriter<Fields>::columns() noexcept {
  return kColumnTypes<Fields>;
}

template <typename Fields>
void ArrowRecordWriter<Fields>::close_batch() {
  Store& store = *store_;
  if (store.rows == 0) return;
  store.cut(store.rows);
  written_ += store.rows;
  std::shared_ptr<const Store> kept(std::move(store_));
  store_ = std::make_unique<Store>();
  store_->start(std::clamp<std::int64_t>(expected_rows_ - written_, 1, kMaxBatchRows));
  ArrowBatches::Batch batch{kept->rows, {}, kept};
  std::apply(
      [&](const auto&... column) {
        (batch.buffers.push_back({nullptr, column.values_buffer(), column.data_buffer()}), ...);
      },
      kept->columns);
  batches_->batches.push_back(std::move(batch));
}

template <typename Fields>
std::expected<void, ArrowWriteError> ArrowRecordWriter<Fields>::append(const Fields& fields) {
  // A batch ends at its size, or before its texts would pass 2^31 - 1 bytes
  // in a column; more rows than expected grow it.
  const bool texts_fit = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::get<I>(store_->columns).fits(fields.*(kField<Fields, I>.member)) && ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  if (!texts_fit || store_->rows == kMaxBatchRows) {
    close_batch();
  } else if (store_->rows == store_->capacity) {
    store_->start(std::min(store_->capacity * 2, kMaxBatchRows));
  }
  Store& store = *store_;
  const auto row = static_cast<std::size_t>(store.rows);
  std::optional<ArrowWriteError> error;
  const bool written = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      Refusal refused = std::get<I>(store.columns).write(row, fields.*(kField<Fields, I>.member));
      if (refused) [[unlikely]] {
        error = ArrowWriteError{kField<Fields, I>.name, std::move(*refused)};
        return false;
      }
      return true;
    }() && ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  if (!written) [[unlikely]] {
    store.cut(store.rows);  // the row is taken back
    return std::unexpected(std::move(*error));
  }
  ++store.rows;
  return {};
}

template <typename Fields>
std::shared_ptr<const ArrowBatches> ArrowRecordWriter<Fields>::finish() {
  close_batch();
  std::shared_ptr<const ArrowBatches> done = std::move(batches_);
  batches_ = std::make_shared<ArrowBatches>();
  batches_->columns = columns();
  written_ = 0;
  return done;
}

#define MORVA_DETAIL_WRITER(Name, name) template class ArrowRecordWriter<Name##Fields>;
MORVA_RECORDS(MORVA_DETAIL_WRITER)
#undef MORVA_DETAIL_WRITER

// ---------------------------------------------------------------------------
// Exporting through the C data interface. Every struct handed out has its
// own release callback and private data, so that a consumer may move a child
// out of its parent and release it on its own, as the interface allows; a
// parent releases the children still in place.

namespace {

// Releases and frees a struct that its owner made with `new`.
template <typename Struct>
void drop(Struct* held) noexcept {
  if (held == nullptr) return;
  if (held->release != nullptr) held->release(held);
  delete held;
}

// What an exported array owns. Its destructor frees the children still in
// place, so a half-built array frees what it has when an allocation fails.
struct ArrayData {
  std::shared_ptr<const void> keep;
  std::array<const void*, 3> buffers{};
  std::vector<ArrowArray*> children;  // owned structs
  ArrowArray* dictionary = nullptr;   // owned struct

  ArrayData(std::shared_ptr<const void> kept, const std::array<const void*, 3>& held)
      : keep(std::move(kept)), buffers(held) {}
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  ~ArrayData() {
    for (ArrowArray* child : children) drop(child);
    drop(dictionary);
  }
};

void release_array(ArrowArray* array) noexcept {
  delete static_cast<ArrayData*>(array->private_data);
  array->release = nullptr;
}

// Fills `out`, which then owns `data`. Does not throw.
void fill_array(ArrowArray* out, std::int64_t length, std::int64_t n_buffers,
                std::unique_ptr<ArrayData> data) noexcept {
  ArrayData* owned = data.release();
  *out = ArrowArray{length, 0, 0, n_buffers, static_cast<std::int64_t>(owned->children.size()),
                    owned->buffers.data(),
                    owned->children.empty() ? nullptr : owned->children.data(), owned->dictionary,
                    &release_array, owned};
}

std::unique_ptr<ArrowArray> new_array(std::int64_t length, std::int64_t n_buffers,
                                      std::unique_ptr<ArrayData> data) {
  auto array = std::make_unique<ArrowArray>();
  fill_array(array.get(), length, n_buffers, std::move(data));
  return array;
}

std::unique_ptr<ArrowArray> new_column(const std::shared_ptr<const ArrowBatches>& batches,
                                       const ArrowColumnType& type,
                                       const std::array<const void*, 3>& buffers,
                                       std::int64_t length) {
  auto data = std::make_unique<ArrayData>(batches, buffers);
  const bool text = type.format[0] == 'u';
  if (type.dictionary != nullptr) {
    data->dictionary =
        new_array(type.dictionary->count, 3,
                  std::make_unique<ArrayData>(
                      nullptr, std::array<const void*, 3>{nullptr, type.dictionary->offsets,
                                                          type.dictionary->bytes}))
            .release();
  }
  return new_array(length, text ? 3 : 2, std::move(data));
}

// What an exported schema owns, freed as an array's is.
struct SchemaData {
  std::vector<ArrowSchema*> children;  // owned structs
  ArrowSchema* dictionary = nullptr;   // owned struct

  SchemaData() = default;
  SchemaData(const SchemaData&) = delete;
  SchemaData& operator=(const SchemaData&) = delete;
  ~SchemaData() {
    for (ArrowSchema* child : children) drop(child);
    drop(dictionary);
  }
};

void release_schema(ArrowSchema* schema) noexcept {
  delete static_cast<SchemaData*>(schema->private_data);
  schema->release = nullptr;
}

// Fills `out`, which then owns `data`. Names and formats are the
// descriptions' literals, each ending in a NUL: they outlive every schema.
void fill_schema(ArrowSchema* out, const char* format, const char* name,
                 std::unique_ptr<SchemaData> data) noexcept {
  SchemaData* owned = data.release();
  *out = ArrowSchema{format, name, nullptr, 0, static_cast<std::int64_t>(owned->children.size()),
                     owned->children.empty() ? nullptr : owned->children.data(),
                     owned->dictionary, &release_schema, owned};
}

std::unique_ptr<ArrowSchema> new_schema(const char* format, const char* name,
                                        std::unique_ptr<SchemaData> data) {
  auto schema = std::make_unique<ArrowSchema>();
  fill_schema(schema.get(), format, name, std::move(data));
  return schema;
}

struct StreamData {
  std::shared_ptr<const ArrowBatches> batches;
  std::size_t next = 0;
};

// The stream's callbacks are called from C: they report a failed allocation
// as ENOMEM, and leave `out` untouched then.
int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
  try {
    export_schema(static_cast<StreamData*>(stream->private_data)->batches->columns, out);
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  auto* data = static_cast<StreamData*>(stream->private_data);
  if (data->next == data->batches->batches.size()) {
    out->release = nullptr;  // the end
    return 0;
  }
  try {
    export_batch(data->batches, data->next, out);
  } catch (...) {
    return ENOMEM;
  }
  ++data->next;
  return 0;
}

const char* stream_error(ArrowArrayStream*) noexcept {
  return "morva_records could not allocate an exported Arrow array";
}

void release_stream(ArrowArrayStream* stream) noexcept {
  delete static_cast<StreamData*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

void export_schema(std::span<const ArrowColumnType> columns, ArrowSchema* out) {
  auto data = std::make_unique<SchemaData>();
  data->children.reserve(columns.size());  // so that adding a child does not throw
  for (const ArrowColumnType& column : columns) {
    auto child_data = std::make_unique<SchemaData>();
    if (column.dictionary != nullptr) {
      child_data->dictionary = new_schema("u", nullptr, std::make_unique<SchemaData>()).release();
    }
    data->children.push_back(
        new_schema(column.format, column.name.data(), std::move(child_data)).release());
  }
  fill_schema(out, "+s", "", std::move(data));
}

void export_batch(const std::shared_ptr<const ArrowBatches>& batches, std::size_t index,
                  ArrowArray* out) {
  const ArrowBatches::Batch& batch = batches->batches[index];
  auto data = std::make_unique<ArrayData>(batches, std::array<const void*, 3>{});
  data->children.reserve(batches->columns.size());
  for (std::size_t i = 0; i < batches->columns.size(); ++i) {
    data->children.push_back(
        new_column(batches, batches->columns[i], batch.buffers[i], batch.length).release());
  }
  fill_array(out, batch.length, 1, std::move(data));
}

void export_stream(const std::shared_ptr<const ArrowBatches>& batches, ArrowArrayStream* out) {
  *out = ArrowArrayStream{&stream_schema, &stream_next, &stream_error, &release_stream,
                          new StreamData{batches}};
}

}  // namespace morva
