#include "types/enumerations.h"

#include <array>
#include <utility>

#include "bridge/entry_guard.h"
#include "bridge/fault.h"

namespace morva {
namespace {

EnumObject* as_member(PyObject* object) { return reinterpret_cast<EnumObject*>(object); }

template <const EnumClass& E, std::uint8_t Value>
Result<PyRef> canonical_member() {
  return make_member(E, Value);
}

template <const EnumClass& E>
PyObject* member_repr(PyObject* self) noexcept {
  return guard_object([self]() -> Result<PyRef> {
    Result<SharedRead> read = check_receiver(self, E.class_spec);
    if (!read) return fail(std::move(read.error()));
    const std::uint8_t value = as_member(self)->value;
    if (value >= E.texts.size()) [[unlikely]] fault("an enumeration member holds no member's value");
    std::string_view text = E.texts[value];
    return certain(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  });
}

template <const EnumClass& E>
PyObject* member_int(PyObject* self) noexcept {
  return guard_object([self]() -> Result<PyRef> {
    Result<SharedRead> read = check_receiver(self, E.class_spec);
    if (!read) return fail(std::move(read.error()));
    return certain(PyLong_FromLongLong(as_member(self)->value));
  });
}

PyObject* answer(bool result) noexcept { return Py_NewRef(result ? Py_True : Py_False); }

// Never raises: whatever cannot be compared is NotImplemented, and errors met
// on the way are discarded. Only == and != have answers.
//
// The receiver check here reads the counter instead of taking and releasing a
// shared read: the comparison reads one immutable byte, so a read refused
// while exclusive use is marked is the whole of what a shared read would
// add, and two locked instructions would be a third of the comparison's time.
template <const EnumClass& E>
PyObject* member_compare(PyObject* self, PyObject* other, int op) noexcept {
  if (!PyObject_TypeCheck(self, get_class_object(E.class_spec)) ||
      !SharedRead::available(self, E.class_spec.basic_size) || op < Py_LT || op > Py_GE) [[unlikely]] {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equality = op == Py_EQ || op == Py_NE;
  const std::uint8_t value = as_member(self)->value;
  long long number;
  if (PyLong_CheckExact(other) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(other))) {
    number = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(other));
  } else if (PyObject_TypeCheck(other, Py_TYPE(self))) {
    if (!equality) Py_RETURN_NOTIMPLEMENTED;
    return answer((as_member(other)->value == value) == (op == Py_EQ));
  } else {
    // int subclasses, bool, larger ints and any object with __index__.
    number = PyLong_AsLongLong(other);
    if (number == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  if (!equality || number < PY_SSIZE_T_MIN || number > PY_SSIZE_T_MAX) Py_RETURN_NOTIMPLEMENTED;
  return answer((number == value) == (op == Py_EQ));
}

template <const EnumClass& E, std::size_t... Value>
std::array<ClassItem, sizeof...(Value) + 3> member_items(
    const std::array<std::string_view, sizeof...(Value)>& texts, std::index_sequence<Value...>) {
  // The member's name follows "<Class>." in its text.
  return {
      ClassItem::class_attribute(texts[Value].data() + texts[Value].find('.') + 1,
                                 &canonical_member<E, static_cast<std::uint8_t>(Value)>)...,
      ClassItem::slot_function(Py_tp_repr, &member_repr<E>),
      ClassItem::slot_function(Py_nb_int, &member_int<E>),
      ClassItem::slot_function(Py_tp_richcompare, &member_compare<E>),
  };
}

// One enumeration: its texts and class cell; the class class_spec is built from them.
template <const EnumClass& E, std::size_t N>
struct EnumParts {
  explicit EnumParts(const std::array<std::string_view, N>& texts)
      : items(member_items<E>(texts, std::make_index_sequence<N>{})) {}
  std::array<ClassItem, N + 3> items;
  ClassCell cell;
};

constexpr std::array<std::string_view, 3> kRunModeTexts{
    "RunMode.Backtest", "RunMode.Simulation", "RunMode.Live"};
constexpr std::array<std::string_view, 2> kTradeKindTexts{"TradeKind.Spot", "TradeKind.Future"};
constexpr std::array<std::string_view, 2> kTradeTypeTexts{"TradeType.Limit", "TradeType.Market"};
constexpr std::array<std::string_view, 2> kTradeSideTexts{"TradeSide.Long", "TradeSide.Short"};
constexpr std::array<std::string_view, 6> kOrderStatusTexts{
    "OrderStatus.Created",  "OrderStatus.Submitted", "OrderStatus.PartialFilled",
    "OrderStatus.Filled",   "OrderStatus.Canceled",  "OrderStatus.Rejected"};
constexpr std::array<std::string_view, 5> kCandleIntervalTexts{
    "CandleInterval.Min1", "CandleInterval.Min5", "CandleInterval.Min15",
    "CandleInterval.Hour1", "CandleInterval.Day1"};
constexpr std::array<std::string_view, 12> kEventTypeTexts{
    "EventType.Initialize",    "EventType.Start",          "EventType.Stop",
    "EventType.Daily",         "EventType.Hourly",         "EventType.Minutely",
    "EventType.Secondly",      "EventType.Tick",           "EventType.QuoteChange",
    "EventType.AccountChange", "EventType.PositionChange", "EventType.OrderChange"};

static_assert(kRunModeTexts.size() == kMemberCount<RunMode>);
static_assert(kTradeKindTexts.size() == kMemberCount<TradeKind>);
static_assert(kTradeTypeTexts.size() == kMemberCount<TradeType>);
static_assert(kTradeSideTexts.size() == kMemberCount<TradeSide>);
static_assert(kOrderStatusTexts.size() == kMemberCount<OrderStatus>);
static_assert(kCandleIntervalTexts.size() == kMemberCount<CandleInterval>);
static_assert(kEventTypeTexts.size() == kMemberCount<EventType>);

EnumParts<kRunModeClass, 3> run_mode(kRunModeTexts);
EnumParts<kTradeKindClass, 2> trade_kind(kTradeKindTexts);
EnumParts<kTradeTypeClass, 2> trade_type(kTradeTypeTexts);
EnumParts<kTradeSideClass, 2> trade_side(kTradeSideTexts);
EnumParts<kOrderStatusClass, 6> order_status(kOrderStatusTexts);
EnumParts<kCandleIntervalClass, 5> candle_interval(kCandleIntervalTexts);
EnumParts<kEventTypeClass, 12> event_type(kEventTypeTexts);

template <typename Parts>
constexpr ClassSpec enum_spec(const char* name, const char* doc, Parts& parts) {
  return ClassSpec{name, doc, sizeof(EnumObject), parts.items, &dealloc_with<nullptr>, &parts.cell};
}

}  // namespace

const EnumClass kRunModeClass{enum_spec("RunMode", "运行模式", run_mode), kRunModeTexts};
const EnumClass kTradeKindClass{enum_spec("TradeKind", "交易品种", trade_kind), kTradeKindTexts};
const EnumClass kTradeTypeClass{enum_spec("TradeType", "交易类型", trade_type), kTradeTypeTexts};
const EnumClass kTradeSideClass{enum_spec("TradeSide", "交易方向", trade_side), kTradeSideTexts};
const EnumClass kOrderStatusClass{enum_spec("OrderStatus", "订单状态", order_status),
                                  kOrderStatusTexts};
const EnumClass kCandleIntervalClass{enum_spec("CandleInterval", "K线周期", candle_interval),
                                     kCandleIntervalTexts};
const EnumClass kEventTypeClass{enum_spec("EventType", "事件类型", event_type), kEventTypeTexts};

Result<PyRef> make_member(const EnumClass& enumeration, std::uint8_t value) {
  PyTypeObject* type = get_class_object(enumeration.class_spec);
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  PyRef member = PyRef::steal(alloc(type, 0));
  if (!member) return fail(fetch_python_error());
  auto* object = as_member(member.get());
  object->value = value;
  new (&object->read_counter) ReadCounter(0);
  return member;
}

}  // namespace morva
