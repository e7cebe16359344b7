// The memory layout of every instance of the module's classes: the object
// header, the class's own fields in declared order, then the read counter.
// This one definition serves the module (its attribute getters) and native
// code that creates records through the record API, which is installed with
// the package. Needs Python.h.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "morva/utc_instant.h"
#include "morva/enum_values.h"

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

}  // namespace morva
