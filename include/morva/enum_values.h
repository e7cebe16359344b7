// The seven enumerations, listed once: their C++ enums, class names, class
// docs and members' names all come from MORVA_ENUMERATIONS. Each value is the
// member's position in declaration order; it is an ordinal and nothing more
// (CandleInterval::Day1 is 4, not a length of time), so no member is ever
// given a value of its own. The Python classes and the record API both take
// their values from here. Installed with the package as part of the record
// API.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// X(Name, class doc, members...), in the order the module registers (and
// exports) the classes. Code that lists the enumerations expands this list
// with an X of its own; `for_each_enumeration` walks it.
#define MORVA_ENUMERATIONS(X)                                                             \
  X(RunMode, "运行模式", Backtest, Simulation, Live)                                      \
  X(TradeKind, "交易品种", Spot, Future)                                                  \
  X(TradeType, "交易类型", Limit, Market)                                                 \
  X(TradeSide, "交易方向", Long, Short)                                                   \
  X(OrderStatus, "订单状态", Created, Submitted, PartialFilled, Filled, Canceled, Rejected) \
  X(CandleInterval, "K线周期", Min1, Min5, Min15, Hour1, Day1)                            \
  X(EventType, "事件类型", Initialize, Start, Stop, Daily, Hourly, Minutely, Secondly,     \
    Tick, QuoteChange, AccountChange, PositionChange, OrderChange)

namespace morva {

#define MORVA_DETAIL_ENUM(Name, Doc, ...) enum class Name : std::uint8_t { __VA_ARGS__ };
MORVA_ENUMERATIONS(MORVA_DETAIL_ENUM)
#undef MORVA_DETAIL_ENUM

namespace enum_values_detail {

// The names in a stringized member list ("Backtest, Simulation, Live").
constexpr std::size_t count_names(std::string_view list) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The list's names, each followed by a NUL, in one array: "Backtest\0...".
template <std::size_t Size>
constexpr std::array<char, Size + 1> names_with_nuls(std::string_view list) {
  std::array<char, Size + 1> bytes{};
  std::size_t at = 0;
  for (char c : list) {
    if (c == ',') {
      bytes[at++] = '\0';
    } else if (!is_space(c)) {
      bytes[at++] = c;
    }
  }
  bytes[at] = '\0';
  return bytes;
}

}  // namespace enum_values_detail

// What the list says of each enumeration. No primary definition: a type that
// is not one of the seven has none.
template <typename Enum>
struct EnumDescription;

#define MORVA_DETAIL_DESCRIBE(Name, Doc, ...)                 \
  template <>                                                \
  struct EnumDescription<Name> {                             \
    static constexpr std::string_view name = #Name;          \
    static constexpr const char* doc = Doc;                  \
    static constexpr std::string_view members = #__VA_ARGS__; \
  };
MORVA_ENUMERATIONS(MORVA_DETAIL_DESCRIBE)
#undef MORVA_DETAIL_DESCRIBE

// Calls f.template operator()<Enum>() for each enumeration, in list order.
template <typename F>
constexpr void for_each_enumeration(F&& f) {
#define MORVA_DETAIL_VISIT(Name, ...) f.template operator()<Name>();
  MORVA_ENUMERATIONS(MORVA_DETAIL_VISIT)
#undef MORVA_DETAIL_VISIT
}

// The number of members of each enumeration: a value is valid below it.
template <typename Enum>
inline constexpr std::uint8_t kMemberCount =
    static_cast<std::uint8_t>(enum_values_detail::count_names(EnumDescription<Enum>::members));

// The largest member count of all.
inline constexpr std::uint8_t kMostMembers = [] {
  std::uint8_t most = 0;
  for_each_enumeration([&]<typename Enum>() { most = std::max(most, kMemberCount<Enum>); });
  return most;
}();

// The class name of each enumeration and its members' names by value, as
// Python shows them: OrderStatus.Filled is kEnumName<OrderStatus> and
// kMemberNames<OrderStatus>[3]. Every view's data ends in a NUL.
template <typename Enum>
inline constexpr std::string_view kEnumName = EnumDescription<Enum>::name;

template <typename Enum>
inline constexpr auto kMemberNameBytes =
    enum_values_detail::names_with_nuls<EnumDescription<Enum>::members.size()>(
        EnumDescription<Enum>::members);

template <typename Enum>
inline constexpr auto kMemberNames = [] {
  std::array<std::string_view, kMemberCount<Enum>> names{};
  const char* at = kMemberNameBytes<Enum>.data();
  for (std::string_view& name : names) {
    name = std::string_view(at);
    at += name.size() + 1;
  }
  return names;
}();

static_assert(kMemberNames<OrderStatus>[2] == "PartialFilled" && kMemberCount<TradeSide> == 2);

}  // namespace morva
