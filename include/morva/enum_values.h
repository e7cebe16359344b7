// The integer values of the seven enumerations, as typed C++ enums. Each
// value is the member's position in declaration order; it is an ordinal and
// nothing more (CandleInterval::Day1 is 4, not a length of time). The Python
// classes and the record API both take their values from here. Installed with
// the package as part of the record API.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morva {

enum class RunMode : std::uint8_t { Backtest, Simulation, Live };
enum class TradeKind : std::uint8_t { Spot, Future };
enum class TradeType : std::uint8_t { Limit, Market };
enum class TradeSide : std::uint8_t { Long, Short };
enum class OrderStatus : std::uint8_t { Created, Submitted, PartialFilled, Filled, Canceled, Rejected };
enum class CandleInterval : std::uint8_t { Min1, Min5, Min15, Hour1, Day1 };
enum class EventType : std::uint8_t {
  Initialize, Start, Stop, Daily, Hourly, Minutely, Secondly,
  Tick, QuoteChange, AccountChange, PositionChange, OrderChange,
};

// The number of members of each enumeration: a value is valid below it.
template <typename Enum>
inline constexpr std::uint8_t kMemberCount = 0;
template <> inline constexpr std::uint8_t kMemberCount<RunMode> = 3;
template <> inline constexpr std::uint8_t kMemberCount<TradeKind> = 2;
template <> inline constexpr std::uint8_t kMemberCount<TradeType> = 2;
template <> inline constexpr std::uint8_t kMemberCount<TradeSide> = 2;
template <> inline constexpr std::uint8_t kMemberCount<OrderStatus> = 6;
template <> inline constexpr std::uint8_t kMemberCount<CandleInterval> = 5;
template <> inline constexpr std::uint8_t kMemberCount<EventType> = 12;

// The class name of each enumeration and its members' names by value, as
// Python shows them: OrderStatus.Filled is kEnumName<OrderStatus> and
// kMemberNames<OrderStatus>[3].
template <typename Enum>
inline constexpr std::string_view kEnumName{};
template <> inline constexpr std::string_view kEnumName<RunMode> = "RunMode";
template <> inline constexpr std::string_view kEnumName<TradeKind> = "TradeKind";
template <> inline constexpr std::string_view kEnumName<TradeType> = "TradeType";
template <> inline constexpr std::string_view kEnumName<TradeSide> = "TradeSide";
template <> inline constexpr std::string_view kEnumName<OrderStatus> = "OrderStatus";
template <> inline constexpr std::string_view kEnumName<CandleInterval> = "CandleInterval";
template <> inline constexpr std::string_view kEnumName<EventType> = "EventType";

template <typename Enum>
inline constexpr std::array<std::string_view, kMemberCount<Enum>> kMemberNames{};
template <> inline constexpr std::array<std::string_view, 3> kMemberNames<RunMode>{
    "Backtest", "Simulation", "Live"};
template <> inline constexpr std::array<std::string_view, 2> kMemberNames<TradeKind>{
    "Spot", "Future"};
template <> inline constexpr std::array<std::string_view, 2> kMemberNames<TradeType>{
    "Limit", "Market"};
template <> inline constexpr std::array<std::string_view, 2> kMemberNames<TradeSide>{
    "Long", "Short"};
template <> inline constexpr std::array<std::string_view, 6> kMemberNames<OrderStatus>{
    "Created", "Submitted", "PartialFilled", "Filled", "Canceled", "Rejected"};
template <> inline constexpr std::array<std::string_view, 5> kMemberNames<CandleInterval>{
    "Min1", "Min5", "Min15", "Hour1", "Day1"};
template <> inline constexpr std::array<std::string_view, 12> kMemberNames<EventType>{
    "Initialize", "Start",    "Stop",        "Daily",         "Hourly",         "Minutely",
    "Secondly",   "Tick",     "QuoteChange", "AccountChange", "PositionChange", "OrderChange"};

// Each count is one past the last member's value.
static_assert(static_cast<int>(RunMode::Live) + 1 == kMemberCount<RunMode>);
static_assert(static_cast<int>(TradeKind::Future) + 1 == kMemberCount<TradeKind>);
static_assert(static_cast<int>(TradeType::Market) + 1 == kMemberCount<TradeType>);
static_assert(static_cast<int>(TradeSide::Short) + 1 == kMemberCount<TradeSide>);
static_assert(static_cast<int>(OrderStatus::Rejected) + 1 == kMemberCount<OrderStatus>);
static_assert(static_cast<int>(CandleInterval::Day1) + 1 == kMemberCount<CandleInterval>);
static_assert(static_cast<int>(EventType::OrderChange) + 1 == kMemberCount<EventType>);

}  // namespace morva
