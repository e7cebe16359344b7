// The memory layout of every instance of the module's classes: the object
// header, the class's own fields in declared order, then the read counter.
// This one definition serves the module (its attribute getters and its
// pickling) and native code that creates or reads records through the record
// API, which is installed with the package. Needs Python.h.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "morva/aggregate_members.h"
#include "morva/enum_values.h"
#include "morva/record_fields.h"
#include "morva/utc_instant.h"

// The version of the layouts below. Native code compiled against this header
// writes records in these layouts, so the version goes up with any change
// that such code would misread: a field added, removed, moved or retyped, a
// stored type changed (RecordText, UtcInstant, ReadCounter), the counter
// moved. The record API compares it with the installed morva's (kept in
// morva_records._native's module state, shown as
// morva_records.RECORD_LAYOUT_VERSION) before it makes its first record, and
// refuses a mismatch. This header defines it; a build sets it only to
// test that refusal.
#ifndef MORVA_RECORD_LAYOUT_VERSION
#define MORVA_RECORD_LAYOUT_VERSION 1
#endif

namespace morva {

inline constexpr long kRecordLayoutVersion = MORVA_RECORD_LAYOUT_VERSION;

// The installed layout version lives in the state of morva's native module,
// which Python code cannot change: the module's definition has exactly this
// state.
inline constexpr char kNativeModuleName[] = "morva_records._native";
struct NativeModuleState {
  long layout_version;
};

// The word every instance carries after its own fields: 0 while no read of
// the instance is in progress, else the number of shared reads in progress.
// All ones would mark exclusive use, which no code takes. Changed only
// atomically; a new instance starts at 0.
using ReadCounter = std::atomic<std::uintptr_t>;
static_assert(sizeof(ReadCounter) == sizeof(void*));

// The counter ends every instance layout, one word before its basic size.
inline ReadCounter& read_counter_of(PyObject* instance, Py_ssize_t basic_size) noexcept {
  return *reinterpret_cast<ReadCounter*>(reinterpret_cast<char*>(instance) + basic_size -
                                         static_cast<Py_ssize_t>(sizeof(ReadCounter)));
}

// A shared read of an instance: its read counter raised for as long as the
// read lives, which every read of its stored values takes. Granted unless
// the counter marks exclusive use (all ones), which no code takes.
class SharedRead {
 public:
  SharedRead(SharedRead&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;
  SharedRead& operator=(SharedRead&&) = delete;
  ~SharedRead() {
    if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_release);
  }

  // The read, or nullopt while exclusive use is marked.
  static std::optional<SharedRead> take(ReadCounter& counter) noexcept {
    std::uintptr_t current = counter.load(std::memory_order_relaxed);
    do {
      if (current == ~std::uintptr_t{0}) [[unlikely]] return std::nullopt;
    } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    return SharedRead(&counter);
  }

  // Whether a shared read would be granted now, without taking one.
  static bool available(const ReadCounter& counter) noexcept {
    return counter.load(std::memory_order_acquire) != ~std::uintptr_t{0};
  }

 private:
  explicit SharedRead(ReadCounter* counter) noexcept : counter_(counter) {}
  ReadCounter* counter_;
};

// A text field: UTF-8 bytes owned by the record, from PyMem_Malloc, released
// with PyMem_Free when the record is deallocated. Empty text is {nullptr, 0}.
struct RecordText {
  char* bytes;
  Py_ssize_t size;
};

// A member of any enumeration class.
struct EnumObject {
  PyObject_HEAD
  std::uint8_t value;
  ReadCounter read_counter;
};

// A new object of `type`, whose instances are `Layout` (a record or a
// member: both end in a read counter), from the class's own allocator, or
// the generic one where the class has none; its read counter at 0, every
// other byte zero. A new reference, or null with the error set.
template <typename Layout>
Layout* new_counted_object(PyTypeObject* type) noexcept {
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  auto* object = reinterpret_cast<Layout*>(alloc(type, 0));
  if (object != nullptr) new (&object->read_counter) ReadCounter(0);
  return object;
}

// A new member of the enumeration class `type` holding `value` (the one way
// every member is made): a new reference, or null with the error set.
inline PyObject* new_enum_object(PyTypeObject* type, std::uint8_t value) noexcept {
  EnumObject* member = new_counted_object<EnumObject>(type);
  if (member != nullptr) member->value = value;
  return reinterpret_cast<PyObject*>(member);
}

struct PairObject {
  PyObject_HEAD
  TradeKind kind;
  RecordText code;
  RecordText base;
  RecordText quote;
  double min_volume;
  double min_price;
  double min_amount;
  ReadCounter read_counter;
};

struct CandleObject {
  PyObject_HEAD
  TradeKind kind;
  RecordText code;
  CandleInterval interval;
  UtcInstant open_time;
  UtcInstant close_time;
  double open;
  double high;
  double low;
  double close;
  double volume;
  double amount;
  std::int64_t trades;
  ReadCounter read_counter;
};

struct OrderObject {
  PyObject_HEAD
  RecordText id;
  TradeKind kind;
  TradeType type;
  TradeSide side;
  RecordText code;
  OrderStatus status;
  double volume;
  double price;
  double filled_volume;
  double filled_price;
  double fee;
  UtcInstant create_time;
  ReadCounter read_counter;
};

struct PositionObject {
  PyObject_HEAD
  TradeKind kind;
  RecordText code;
  TradeSide side;
  double volume;
  double price;
  std::int32_t leverage;
  ReadCounter read_counter;
};

// The object layout of each record, by its fields struct: <Name>Object for
// <Name>Fields, for every record of the list.
template <typename Fields>
struct RecordObject;
#define MORVA_DETAIL_RECORD_OBJECT(Name, name) \
  template <>                                  \
  struct RecordObject<Name##Fields> {          \
    using type = Name##Object;                 \
  };
MORVA_RECORDS(MORVA_DETAIL_RECORD_OBJECT)
#undef MORVA_DETAIL_RECORD_OBJECT
template <typename Fields>
using RecordObjectOf = typename RecordObject<Fields>::type;

// And back: the fields struct of a record layout.
template <typename Layout>
struct RecordFieldsOf {};
namespace record_layout_detail {
template <typename Layout, typename... All>
struct FindFields {};
template <typename Layout, typename First, typename... Rest>
struct FindFields<Layout, First, Rest...>
    : std::conditional_t<std::is_same_v<RecordObjectOf<First>, Layout>,
                         std::type_identity<First>, FindFields<Layout, Rest...>> {};
template <typename Layout, typename List>
struct FieldsIn;
template <typename Layout, typename... All>
struct FieldsIn<Layout, std::tuple<All...>> : FindFields<Layout, All...> {};
}  // namespace record_layout_detail
template <typename Layout>
  requires requires { typename record_layout_detail::FieldsIn<Layout, AllRecordFields>::type; }
struct RecordFieldsOf<Layout> : record_layout_detail::FieldsIn<Layout, AllRecordFields> {};

// The read counter ends every layout, so it lies at basic size minus one word.
template <typename Layout>
inline constexpr bool kCounterEndsLayout =
    offsetof(Layout, read_counter) + sizeof(ReadCounter) == sizeof(Layout);
template <typename Fields>
struct CounterEndsRecord : std::bool_constant<kCounterEndsLayout<RecordObjectOf<Fields>>> {};
static_assert(kCounterEndsLayout<EnumObject> && kEveryRecord<CounterEndsRecord>);

// A record layout: the object header, then one stored member per field of
// its description, in declared order, then the read counter.
template <typename Layout>
concept RecordLayout = requires { typename RecordFieldsOf<Layout>::type; };

// How a record stores a field's value: texts as RecordText, instants as
// UtcInstant, everything else as it is.
template <typename Value>
struct StoredAs {
  static_assert(kUnhandledKind<Value>, "StoredAs (record_layout.h): handle the field kind");
};
template <typename Enum>
  requires std::is_enum_v<Enum>
struct StoredAs<Enum> {
  using type = Enum;
};
template <> struct StoredAs<double> { using type = double; };
template <> struct StoredAs<std::int64_t> { using type = std::int64_t; };
template <> struct StoredAs<std::int32_t> { using type = std::int32_t; };
template <> struct StoredAs<std::string_view> { using type = RecordText; };
template <> struct StoredAs<InstantValue> { using type = UtcInstant; };

// The stored member of field I of `record` (a layout, const or not).
template <std::size_t I, typename Layout>
constexpr auto& stored_field(Layout& record) noexcept {
  return std::get<I + 1>(tie_members(record));
}

namespace record_layout_detail {

// The layout holds the header, every field of the description as its stored
// type, in declared order, and the counter; nothing else.
template <typename Fields>
consteval bool lays_out_its_description() {
  using Layout = RecordObjectOf<Fields>;
  constexpr std::size_t count = kFieldCount<Fields>;
  if (kAggregateArity<Layout> != count + 2) return false;
  using Members = decltype(tie_members(std::declval<Layout&>()));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::is_same_v<std::tuple_element_t<0, Members>, PyObject&> &&
           std::is_same_v<std::tuple_element_t<count + 1, Members>, ReadCounter&> &&
           (std::is_same_v<std::tuple_element_t<I + 1, Members>,
                           typename StoredAs<typename decltype(kField<Fields, I>)::Value>::type&> &&
            ...);
  }(std::make_index_sequence<count>{});
}

}  // namespace record_layout_detail

// Each record's layout stores its description's fields.
template <typename Fields>
struct LaysOutItsDescription {
  static_assert(record_layout_detail::lays_out_its_description<Fields>(),
                "RecordObjectOf<Fields> stores the fields of RecordDescription<Fields> in "
                "declared order, between the object header and the read counter");
  static constexpr bool value = true;
};
static_assert(kEveryRecord<LaysOutItsDescription>);

// A stored text as a view of the record's own bytes, valid while it lives.
inline std::string_view view(const RecordText& text) noexcept {
  return text.size == 0 ? std::string_view()
                        : std::string_view(text.bytes, static_cast<std::size_t>(text.size));
}

// The stored values of a record, for native code that holds a record it
// knows the class of: texts as views (see view()), instants as UtcInstant
// values. Records never change once made, so the values may be read from any
// thread that holds a reference to the record. (The module's own attribute
// reads also take the record's shared read, the read counter; only
// exclusive use, which no code takes, would refuse one.)
template <RecordLayout Layout>
typename RecordFieldsOf<Layout>::type fields_of(const Layout& record) noexcept {
  using Fields = typename RecordFieldsOf<Layout>::type;
  Fields fields{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto read = []<typename Stored>(const Stored& stored) {
      if constexpr (std::is_same_v<Stored, RecordText>) {
        return view(stored);
      } else if constexpr (std::is_same_v<Stored, UtcInstant>) {
        return InstantValue(stored);
      } else if constexpr (std::is_enum_v<Stored> || std::is_same_v<Stored, double> ||
                           std::is_same_v<Stored, std::int64_t> ||
                           std::is_same_v<Stored, std::int32_t>) {
        return stored;
      } else {
        static_assert(kUnhandledKind<Stored>, "fields_of (record_layout.h): handle the field kind");
      }
    };
    ((fields.*(kField<Fields, I>.member) = read(stored_field<I>(record))), ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  return fields;
}

}  // namespace morva
