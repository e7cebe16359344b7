// The fields of the four records as plain C++ values, in declared order, and
// a description of each record that code can walk field by field: its name,
// and each field's name and member pointer. The record API creates records
// from these values; the pickle format writes and reads them; morva_records
// binds Python arguments to them. Installed with the package as part of the
// record API. Pure C++: no Python.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "morva/enum_values.h"
#include "morva/utc_instant.h"

namespace morva {

// Unix time: whole seconds since 1970-01-01T00:00:00Z (negative before) and
// nanoseconds 0 to 999999999.
struct UnixTime {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

// An instant field's value, as a UtcInstant (which can hold a leap second) or
// as Unix time.
using InstantValue = std::variant<UtcInstant, UnixTime>;

// Texts are UTF-8 views: the record API copies them, so they need live only
// for the call.
struct PairFields {
  TradeKind kind;
  std::string_view code;
  std::string_view base;
  std::string_view quote;
  double min_volume;
  double min_price;
  double min_amount;
};

struct CandleFields {
  TradeKind kind;
  std::string_view code;
  CandleInterval interval;
  InstantValue open_time;
  InstantValue close_time;
  double open;
  double high;
  double low;
  double close;
  double volume;
  double amount;
  std::int64_t trades;
};

struct OrderFields {
  std::string_view id;
  TradeKind kind;
  TradeType type;
  TradeSide side;
  std::string_view code;
  OrderStatus status;
  double volume;
  double price;
  double filled_volume;
  double filled_price;
  double fee;
  InstantValue create_time;
};

struct PositionFields {
  TradeKind kind;
  std::string_view code;
  TradeSide side;
  double volume;
  double price;
  std::int32_t leverage;
};

// One field of a record: its name, and `Member`, the pointer to it.
template <auto Member>
struct Field {
  static constexpr auto member = Member;
  std::string_view name;
};

// RecordDescription<Fields>::name is the record's class name and ::fields a
// tuple of Field, one per field, in declared order.
template <typename Fields>
struct RecordDescription;

template <>
struct RecordDescription<PairFields> {
  static constexpr std::string_view name = "Pair";
  static constexpr std::tuple fields{
      Field<&PairFields::kind>{"kind"},
      Field<&PairFields::code>{"code"},
      Field<&PairFields::base>{"base"},
      Field<&PairFields::quote>{"quote"},
      Field<&PairFields::min_volume>{"min_volume"},
      Field<&PairFields::min_price>{"min_price"},
      Field<&PairFields::min_amount>{"min_amount"},
  };
};

template <>
struct RecordDescription<CandleFields> {
  static constexpr std::string_view name = "Candle";
  static constexpr std::tuple fields{
      Field<&CandleFields::kind>{"kind"},
      Field<&CandleFields::code>{"code"},
      Field<&CandleFields::interval>{"interval"},
      Field<&CandleFields::open_time>{"open_time"},
      Field<&CandleFields::close_time>{"close_time"},
      Field<&CandleFields::open>{"open"},
      Field<&CandleFields::high>{"high"},
      Field<&CandleFields::low>{"low"},
      Field<&CandleFields::close>{"close"},
      Field<&CandleFields::volume>{"volume"},
      Field<&CandleFields::amount>{"amount"},
      Field<&CandleFields::trades>{"trades"},
  };
};

template <>
struct RecordDescription<OrderFields> {
  static constexpr std::string_view name = "Order";
  static constexpr std::tuple fields{
      Field<&OrderFields::id>{"id"},
      Field<&OrderFields::kind>{"kind"},
      Field<&OrderFields::type>{"type"},
      Field<&OrderFields::side>{"side"},
      Field<&OrderFields::code>{"code"},
      Field<&OrderFields::status>{"status"},
      Field<&OrderFields::volume>{"volume"},
      Field<&OrderFields::price>{"price"},
      Field<&OrderFields::filled_volume>{"filled_volume"},
      Field<&OrderFields::filled_price>{"filled_price"},
      Field<&OrderFields::fee>{"fee"},
      Field<&OrderFields::create_time>{"create_time"},
  };
};

template <>
struct RecordDescription<PositionFields> {
  static constexpr std::string_view name = "Position";
  static constexpr std::tuple fields{
      Field<&PositionFields::kind>{"kind"},
      Field<&PositionFields::code>{"code"},
      Field<&PositionFields::side>{"side"},
      Field<&PositionFields::volume>{"volume"},
      Field<&PositionFields::price>{"price"},
      Field<&PositionFields::leverage>{"leverage"},
  };
};

// The number of fields of a record.
template <typename Fields>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(RecordDescription<Fields>::fields)>;

static_assert(kFieldCount<PairFields> == 7 && kFieldCount<CandleFields> == 12 &&
              kFieldCount<OrderFields> == 12 && kFieldCount<PositionFields> == 6);

}  // namespace morva
