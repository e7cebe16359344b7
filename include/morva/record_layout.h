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
#include <string_view>

#include "morva/enum_values.h"
#include "morva/record_fields.h"
#include "morva/utc_instant.h"

namespace morva {

// The word every instance carries after its own fields: 0 while no read of
// the instance is in progress, else the number of shared reads in progress.
// All ones would mark exclusive use, which no code takes. Changed only
// atomically; a new instance starts at 0.
using ReadCounter = std::atomic<std::uintptr_t>;
static_assert(sizeof(ReadCounter) == sizeof(void*));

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

// The read counter ends every layout, so it lies at basic size minus one word.
template <typename Layout>
inline constexpr bool kCounterEndsLayout =
    offsetof(Layout, read_counter) + sizeof(ReadCounter) == sizeof(Layout);
static_assert(kCounterEndsLayout<EnumObject> && kCounterEndsLayout<PairObject> &&
              kCounterEndsLayout<CandleObject> && kCounterEndsLayout<OrderObject> &&
              kCounterEndsLayout<PositionObject>);

// The stored values of a record (fields_of(record), from native code that
// holds a record it knows the class of). Texts are views of the record's own
// bytes, valid while it lives; instants are UtcInstant values. Records never
// change once made, so reading needs no lock.
inline std::string_view view(const RecordText& text) noexcept {
  return text.size == 0 ? std::string_view()
                        : std::string_view(text.bytes, static_cast<std::size_t>(text.size));
}

inline PairFields fields_of(const PairObject& record) noexcept {
  return {record.kind,       view(record.code), view(record.base), view(record.quote),
          record.min_volume, record.min_price,  record.min_amount};
}

inline CandleFields fields_of(const CandleObject& record) noexcept {
  return {record.kind,       view(record.code), record.interval, record.open_time,
          record.close_time, record.open,       record.high,     record.low,
          record.close,      record.volume,     record.amount,   record.trades};
}

inline OrderFields fields_of(const OrderObject& record) noexcept {
  return {view(record.id),      record.kind,         record.type,   record.side,
          view(record.code),    record.status,       record.volume, record.price,
          record.filled_volume, record.filled_price, record.fee,    record.create_time};
}

inline PositionFields fields_of(const PositionObject& record) noexcept {
  return {record.kind,   view(record.code), record.side,
          record.volume, record.price,      record.leverage};
}

}  // namespace morva
