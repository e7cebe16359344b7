// The fields of the four records as plain C++ values, in declared order, and
// the one description of each record that code walks field by field: its
// name and doc, and each field's name, doc, kind and member pointer. The
// record API creates records from these values; the pickle format writes and
// reads them; morva_records binds Python arguments to them. Installed with
// the package as part of the record API. Pure C++: no Python.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "morva/aggregate_members.h"
#include "morva/enum_values.h"
#include "morva/field_kinds.h"
#include "morva/utc_instant.h"

namespace morva {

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

// The type of the member that `Member` points to.
template <auto Member>
struct MemberType;
template <typename Fields, typename T, T Fields::*Member>
struct MemberType<Member> {
  using type = T;
};

// One field of a record: its name and doc (the attribute's), and `member`,
// the pointer to it in the fields struct, whose type gives its kind. Names and
// docs are literals: each view's data ends in a NUL.
template <auto Member>
struct Field {
  static constexpr auto member = Member;
  using Value = typename MemberType<Member>::type;
  static constexpr FieldKind kind = FieldTraits<Value>::kind;
  std::string_view name;
  std::string_view doc;
};

// The one description of each record: RecordDescription<Fields>::name is its
// class name, ::doc its class doc, and ::fields a tuple of Field, one per
// field, in declared order. Everything else that lists a record's fields (the
// object layout's accessors, the record API, the attributes, the factories,
// the pickle format, the columns) is derived from it; the compiler holds the
// fields struct and the object layout to it, member by member.
template <typename Fields>
struct RecordDescription;

template <>
struct RecordDescription<PairFields> {
  static constexpr std::string_view name = "Pair";
  static constexpr std::string_view doc = "交易对";
  static constexpr std::tuple fields{
      Field<&PairFields::kind>{"kind", "交易品种"},
      Field<&PairFields::code>{"code", "交易代码"},
      Field<&PairFields::base>{"base", "基础货币"},
      Field<&PairFields::quote>{"quote", "计价货币"},
      Field<&PairFields::min_volume>{"min_volume", "最小下单数量"},
      Field<&PairFields::min_price>{"min_price", "最小下单价格"},
      Field<&PairFields::min_amount>{"min_amount", "最小下单金额"},
  };
};

template <>
struct RecordDescription<CandleFields> {
  static constexpr std::string_view name = "Candle";
  static constexpr std::string_view doc = "K线";
  static constexpr std::tuple fields{
      Field<&CandleFields::kind>{"kind", "交易品种"},
      Field<&CandleFields::code>{"code", "交易代码"},
      Field<&CandleFields::interval>{"interval", "K线周期"},
      Field<&CandleFields::open_time>{"open_time", "开盘时间"},
      Field<&CandleFields::close_time>{"close_time", "收盘时间"},
      Field<&CandleFields::open>{"open", "开盘价"},
      Field<&CandleFields::high>{"high", "最高价"},
      Field<&CandleFields::low>{"low", "最低价"},
      Field<&CandleFields::close>{"close", "收盘价"},
      Field<&CandleFields::volume>{"volume", "成交量"},
      Field<&CandleFields::amount>{"amount", "成交额"},
      Field<&CandleFields::trades>{"trades", "交易笔数"},
  };
};

template <>
struct RecordDescription<OrderFields> {
  static constexpr std::string_view name = "Order";
  static constexpr std::string_view doc = "订单";
  static constexpr std::tuple fields{
      Field<&OrderFields::id>{"id", "订单ID"},
      Field<&OrderFields::kind>{"kind", "交易品种"},
      Field<&OrderFields::type>{"type", "交易类型"},
      Field<&OrderFields::side>{"side", "交易方向"},
      Field<&OrderFields::code>{"code", "交易代码"},
      Field<&OrderFields::status>{"status", "订单状态"},
      Field<&OrderFields::volume>{"volume", "下单数量"},
      Field<&OrderFields::price>{"price", "下单价格"},
      Field<&OrderFields::filled_volume>{"filled_volume", "已成交数量"},
      Field<&OrderFields::filled_price>{"filled_price", "已成交均价"},
      Field<&OrderFields::fee>{"fee", "交易手续费"},
      Field<&OrderFields::create_time>{"create_time", "下单时间"},
  };
};

template <>
struct RecordDescription<PositionFields> {
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view doc = "持仓";
  static constexpr std::tuple fields{
      Field<&PositionFields::kind>{"kind", "交易品种"},
      Field<&PositionFields::code>{"code", "交易代码"},
      Field<&PositionFields::side>{"side", "交易方向"},
      Field<&PositionFields::volume>{"volume", "持仓数量"},
      Field<&PositionFields::price>{"price", "持仓均价"},
      Field<&PositionFields::leverage>{"leverage", "杠杆倍率"},
  };
};

// The records, in the order the module registers their classes: the one
// list that everything listing records expands. An entry X(Name, name) is a
// record's class name and the lower-case name of its functions (the record
// API's new_<name>, morva_records.<name>). A record is its fields struct
// <Name>Fields and its RecordDescription here, its layout struct
// <Name>Object in record_layout.h, and its entry in this list.
#define MORVA_RECORDS(X) \
  X(Pair, pair)          \
  X(Candle, candle)      \
  X(Order, order)        \
  X(Position, position)

namespace record_fields_detail {
template <typename List>
struct WithoutFirst;
template <typename First, typename... Rest>
struct WithoutFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};
#define MORVA_DETAIL_RECORD_FIELDS(Name, name) , Name##Fields
}  // namespace record_fields_detail

// The fields structs of every record, in the list's order.
using AllRecordFields = typename record_fields_detail::WithoutFirst<
    std::tuple<void MORVA_RECORDS(MORVA_DETAIL_RECORD_FIELDS)>>::type;

// Whether `Fields` is the fields struct of a record.
template <typename Fields>
inline constexpr bool kIsRecordFields = []<typename... All>(std::tuple<All...>*) {
  return (std::is_same_v<Fields, All> || ...);
}(static_cast<AllRecordFields*>(nullptr));

// Calls f.template operator()<Fields>() for each record, in the list's order.
template <typename F>
constexpr void for_each_record(F&& f) {
  [&]<typename... All>(std::tuple<All...>*) {
    (f.template operator()<All>(), ...);
  }(static_cast<AllRecordFields*>(nullptr));
}

// Calls f.template operator()<Fields>() for record `index` of the list (0 to
// the number of records - 1).
template <typename F>
constexpr void with_record_at(std::size_t index, F&& f) {
  std::size_t at = 0;
  for_each_record([&]<typename Fields>() {
    if (at++ == index) f.template operator()<Fields>();
  });
}

inline constexpr std::size_t kRecordCount = std::tuple_size_v<AllRecordFields>;

// Whether Holds<Fields>::value is true for every record: a compile-time check
// of each, whose static_assert names the record that fails it.
template <template <typename> class Holds>
inline constexpr bool kEveryRecord = []<typename... All>(std::tuple<All...>*) {
  return (Holds<All>::value && ...);
}(static_cast<AllRecordFields*>(nullptr));

// The number of fields of a record.
template <typename Fields>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordDescription<Fields>::fields)>>;

// Field I of a record's description.
template <typename Fields, std::size_t I>
inline constexpr auto kField = std::get<I>(RecordDescription<Fields>::fields);

// The type of field I's value in the fields struct.
template <typename Fields, std::size_t I>
using FieldValueType = typename std::remove_cvref_t<decltype(kField<Fields, I>)>::Value;

// Calls f(kField<Fields, 0>, kField<Fields, 1>, ...) and returns its result.
template <typename Fields, typename F>
constexpr decltype(auto) apply_fields(F&& f) {
  return std::apply(std::forward<F>(f), RecordDescription<Fields>::fields);
}

namespace record_fields_detail {

constexpr bool ends_in_nul(std::string_view text) { return text.data()[text.size()] == '\0'; }

// The description names every member of the struct, once, in declared order,
// and its texts end in a NUL.
template <typename Fields>
consteval bool describes_its_struct() {
  if (kAggregateArity<Fields> != kFieldCount<Fields>) return false;
  Fields probe{};
  const auto members = tie_members(probe);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((&(probe.*(kField<Fields, I>.member)) == &std::get<I>(members)) && ...) &&
           (ends_in_nul(kField<Fields, I>.name) && ...) &&
           (ends_in_nul(kField<Fields, I>.doc) && ...) &&
           ends_in_nul(RecordDescription<Fields>::name) &&
           ends_in_nul(RecordDescription<Fields>::doc);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
}

}  // namespace record_fields_detail

// Each record's description names every member of its struct.
template <typename Fields>
struct DescribesItsStruct {
  static_assert(record_fields_detail::describes_its_struct<Fields>(),
                "RecordDescription<Fields> and Fields list the same fields in one order, with "
                "names and docs that end in a NUL");
  static constexpr bool value = true;
};
static_assert(kEveryRecord<DescribesItsStruct>);

}  // namespace morva
