// morva's record API: native code (a market-data adapter, an order gateway)
// creates Pair, Candle, Order and Position records to hand to Python.
//
// Header-only, C++20 or later, compiled against the same CPython as morva.
// The wheel installs it with a CMake package: link the target
// morva::record_api (find_package(morva CONFIG), with
// -Dmorva_DIR="$(python -m morva_records --cmake-dir)"), or put
// `python -m morva_records --include-dir` on the include path.
//
// Every function needs the interpreter lock. Each takes every field of its
// record and returns a new reference, or nullptr with a Python exception set:
//   ValueError  a text that is not valid UTF-8, an enumeration value out of
//               range, an instant outside the UtcInstant ranges;
//   TypeError   morva.<Record> is not morva's record class;
//   MemoryError or the import's error otherwise.
// Texts are copied; the views need live only for the call. The classes are
// read from the morva module (imported on first use) and kept for the life of
// the process.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "morva/enum_values.h"
#include "morva/record_fields.h"
#include "morva/record_layout.h"
#include "morva/utc_instant.h"
#include "morva/utf8_validation.h"

namespace morva {

PyObject* new_pair(const PairFields& fields);
PyObject* new_candle(const CandleFields& fields);
PyObject* new_order(const OrderFields& fields);
PyObject* new_position(const PositionFields& fields);

// The same four, chosen by the type of `fields`, for generic code.
inline PyObject* new_record(const PairFields& fields) { return new_pair(fields); }
inline PyObject* new_record(const CandleFields& fields) { return new_candle(fields); }
inline PyObject* new_record(const OrderFields& fields) { return new_order(fields); }
inline PyObject* new_record(const PositionFields& fields) { return new_position(fields); }

// The class object of an enumeration (a borrowed reference, kept for the
// life of the process), or nullptr with a Python exception set.
template <typename Enum>
PyTypeObject* enumeration_class();

// ---------------------------------------------------------------------------
// Implementation.

namespace record_api_detail {

// Owns a new reference for the span of one creation.
class Owned {
 public:
  explicit Owned(PyObject* object) noexcept : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(object_); }
  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  PyObject* object_;
};

inline std::nullptr_t fail(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

// morva's class `name`, checked to be the module's own: a class built in C
// as "builtins.<name>" with the layout this header knows. Python code cannot
// make such a class, so a rebound module attribute is refused. `Tag` keys the
// cache: one class per tag.
template <typename Tag, typename Layout>
PyTypeObject* checked_class(const char* name, const char* what) {
  static std::atomic<PyTypeObject*> cached{nullptr};
  if (PyTypeObject* type = cached.load(std::memory_order_acquire)) return type;
  Owned module(PyImport_ImportModule("morva"));
  if (module.get() == nullptr) return nullptr;
  Owned found(PyObject_GetAttrString(module.get(), name));
  if (found.get() == nullptr) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(found.get());
  if (!PyType_Check(found.get()) || type->tp_name != "builtins." + std::string(name) ||
      type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Layout)) || type->tp_itemsize != 0 ||
      (type->tp_flags & Py_TPFLAGS_BASETYPE) != 0) {
    return fail(PyExc_TypeError, "morva." + std::string(name) + " is not morva's " + what);
  }
  PyTypeObject* expected = nullptr;
  if (cached.compare_exchange_strong(expected, type)) {
    found.release();  // the cache keeps this reference for the process's life
    return type;
  }
  return expected;
}

template <typename Layout>
PyTypeObject* record_class(const char* name) {
  return checked_class<Layout, Layout>(name, "record class");
}

// A new, zeroed record with its read counter at 0.
template <typename Layout>
Layout* allocate(const char* name) {
  PyTypeObject* type = record_class<Layout>(name);
  if (type == nullptr) return nullptr;
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  auto* record = reinterpret_cast<Layout*>(alloc(type, 0));
  if (record != nullptr) new (&record->read_counter) ReadCounter(0);
  return record;
}

inline bool set_text(RecordText& field, std::string_view text, const char* record,
                     const char* name) {
  if (!is_valid_utf8(text)) {
    fail(PyExc_ValueError, std::string(record) + "." + name + " is not valid UTF-8");
    return false;
  }
  if (text.empty()) return true;
  auto* bytes = static_cast<char*>(PyMem_Malloc(text.size()));
  if (bytes == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  std::memcpy(bytes, text.data(), text.size());
  field = RecordText{bytes, static_cast<Py_ssize_t>(text.size())};
  return true;
}

template <typename Enum>
bool set_member(Enum& field, Enum value, const char* record, const char* name) {
  if (static_cast<std::uint8_t>(value) >= kMemberCount<Enum>) {
    fail(PyExc_ValueError, std::string(record) + "." + name + " holds " +
                               std::to_string(static_cast<unsigned>(value)) +
                               ", which is no member's value");
    return false;
  }
  field = value;
  return true;
}

inline bool set_instant(UtcInstant& field, const InstantValue& value, const char* record,
                        const char* name) {
  std::optional<UtcInstant> instant;
  if (const auto* utc = std::get_if<UtcInstant>(&value)) {
    instant = UtcInstant::make(utc->date, utc->seconds, utc->fraction);
  } else {
    const auto& unix_time = std::get<UnixTime>(value);
    instant = UtcInstant::from_unix(unix_time.seconds, unix_time.nanoseconds);
  }
  if (!instant) {
    fail(PyExc_ValueError, std::string(record) + "." + name + " is outside the instant range");
    return false;
  }
  field = *instant;
  return true;
}

}  // namespace record_api_detail

inline PyObject* new_pair(const PairFields& fields) {
  namespace d = record_api_detail;
  d::Owned owner(reinterpret_cast<PyObject*>(d::allocate<PairObject>("Pair")));
  auto* record = reinterpret_cast<PairObject*>(owner.get());
  if (record == nullptr || !d::set_member(record->kind, fields.kind, "Pair", "kind") ||
      !d::set_text(record->code, fields.code, "Pair", "code") ||
      !d::set_text(record->base, fields.base, "Pair", "base") ||
      !d::set_text(record->quote, fields.quote, "Pair", "quote")) {
    return nullptr;
  }
  record->min_volume = fields.min_volume;
  record->min_price = fields.min_price;
  record->min_amount = fields.min_amount;
  return owner.release();
}

inline PyObject* new_candle(const CandleFields& fields) {
  namespace d = record_api_detail;
  d::Owned owner(reinterpret_cast<PyObject*>(d::allocate<CandleObject>("Candle")));
  auto* record = reinterpret_cast<CandleObject*>(owner.get());
  if (record == nullptr || !d::set_member(record->kind, fields.kind, "Candle", "kind") ||
      !d::set_text(record->code, fields.code, "Candle", "code") ||
      !d::set_member(record->interval, fields.interval, "Candle", "interval") ||
      !d::set_instant(record->open_time, fields.open_time, "Candle", "open_time") ||
      !d::set_instant(record->close_time, fields.close_time, "Candle", "close_time")) {
    return nullptr;
  }
  record->open = fields.open;
  record->high = fields.high;
  record->low = fields.low;
  record->close = fields.close;
  record->volume = fields.volume;
  record->amount = fields.amount;
  record->trades = fields.trades;
  return owner.release();
}

inline PyObject* new_order(const OrderFields& fields) {
  namespace d = record_api_detail;
  d::Owned owner(reinterpret_cast<PyObject*>(d::allocate<OrderObject>("Order")));
  auto* record = reinterpret_cast<OrderObject*>(owner.get());
  if (record == nullptr || !d::set_text(record->id, fields.id, "Order", "id") ||
      !d::set_member(record->kind, fields.kind, "Order", "kind") ||
      !d::set_member(record->type, fields.type, "Order", "type") ||
      !d::set_member(record->side, fields.side, "Order", "side") ||
      !d::set_text(record->code, fields.code, "Order", "code") ||
      !d::set_member(record->status, fields.status, "Order", "status") ||
      !d::set_instant(record->create_time, fields.create_time, "Order", "create_time")) {
    return nullptr;
  }
  record->volume = fields.volume;
  record->price = fields.price;
  record->filled_volume = fields.filled_volume;
  record->filled_price = fields.filled_price;
  record->fee = fields.fee;
  return owner.release();
}

inline PyObject* new_position(const PositionFields& fields) {
  namespace d = record_api_detail;
  d::Owned owner(reinterpret_cast<PyObject*>(d::allocate<PositionObject>("Position")));
  auto* record = reinterpret_cast<PositionObject*>(owner.get());
  if (record == nullptr || !d::set_member(record->kind, fields.kind, "Position", "kind") ||
      !d::set_text(record->code, fields.code, "Position", "code") ||
      !d::set_member(record->side, fields.side, "Position", "side")) {
    return nullptr;
  }
  record->volume = fields.volume;
  record->price = fields.price;
  record->leverage = fields.leverage;
  return owner.release();
}

template <typename Enum>
PyTypeObject* enumeration_class() {
  return record_api_detail::checked_class<Enum, EnumObject>(kEnumName<Enum>.data(),
                                                             "enumeration class");
}

}  // namespace morva
