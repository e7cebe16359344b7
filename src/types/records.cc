#include "types/records.h"

#include <array>
#include <cstddef>

#include "bridge/entry_guard.h"
#include "bridge/datetime_conversion.h"
#include "types/enumerations.h"

namespace morva {
namespace {

enum class FieldKind : std::uint8_t { kText, kFloat, kInt64, kInt32, kMember, kInstant };

// One field: its attribute, where it lies in the layout, and how it reads.
struct FieldSpec {
  const char* name;
  const char* doc;
  FieldKind kind;
  std::size_t offset;
  const EnumClass* members = nullptr;  // kMember: the field's enumeration
};

template <FieldKind Kind>
Result<PyRef> field_value(const char* stored, const FieldSpec& field) {
  if constexpr (Kind == FieldKind::kText) {
    const auto& text = *reinterpret_cast<const RecordText*>(stored);
    return certain(PyUnicode_FromStringAndSize(text.bytes, text.size));
  } else if constexpr (Kind == FieldKind::kFloat) {
    return certain(PyFloat_FromDouble(*reinterpret_cast<const double*>(stored)));
  } else if constexpr (Kind == FieldKind::kInt64) {
    return certain(PyLong_FromLongLong(*reinterpret_cast<const std::int64_t*>(stored)));
  } else if constexpr (Kind == FieldKind::kInt32) {
    return certain(PyLong_FromLong(*reinterpret_cast<const std::int32_t*>(stored)));
  } else if constexpr (Kind == FieldKind::kMember) {
    return make_member(*field.members, *reinterpret_cast<const std::uint8_t*>(stored));
  } else {
    return instant_to_datetime(*reinterpret_cast<const UtcInstant*>(stored));
  }
}

// The getter of every field of one kind; the closure is the field's
// FieldSpec. The host's descriptor has already checked that `self` is an
// instance of the class.
template <FieldKind Kind>
PyObject* read_field(PyObject* self, void* closure) noexcept {
  return guard_object([self, closure]() -> Result<PyRef> {
    const auto& field = *static_cast<const FieldSpec*>(closure);
    // Reading an instant can warn, and a warning runs Python code that may
    // drop the caller's last reference. Locals end in reverse order, so the
    // strong reference, taken first, outlives the shared read.
    PyRef hold = PyRef::borrow(self);
    Result<SharedRead> read = SharedRead::take(self, Py_TYPE(self)->tp_basicsize);
    if (!read) [[unlikely]] return fail(std::move(read.error()));
    return field_value<Kind>(reinterpret_cast<const char*>(self) + field.offset, field);
  });
}

getter getter_for(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText: return &read_field<FieldKind::kText>;
    case FieldKind::kFloat: return &read_field<FieldKind::kFloat>;
    case FieldKind::kInt64: return &read_field<FieldKind::kInt64>;
    case FieldKind::kInt32: return &read_field<FieldKind::kInt32>;
    case FieldKind::kMember: return &read_field<FieldKind::kMember>;
    case FieldKind::kInstant: return &read_field<FieldKind::kInstant>;
  }
  return nullptr;
}

template <std::size_t N>
struct RecordParts {
  explicit RecordParts(const std::array<FieldSpec, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
      items[i] = ClassItem::read_only(fields[i].name, getter_for(fields[i].kind), fields[i].doc,
                                      &fields[i]);
    }
  }
  std::array<ClassItem, N> items{};
  ClassCell cell;
};

void release(RecordText& text) noexcept {
  PyMem_Free(text.bytes);
  text = RecordText{nullptr, 0};
}

template <typename Layout>
Layout& layout(PyObject* self) {
  return *reinterpret_cast<Layout*>(self);
}

void clean_pair(PyObject* self) noexcept {
  auto& pair = layout<PairObject>(self);
  release(pair.code);
  release(pair.base);
  release(pair.quote);
}
void clean_candle(PyObject* self) noexcept { release(layout<CandleObject>(self).code); }
void clean_order(PyObject* self) noexcept {
  auto& order = layout<OrderObject>(self);
  release(order.id);
  release(order.code);
}
void clean_position(PyObject* self) noexcept { release(layout<PositionObject>(self).code); }

using K = FieldKind;

const std::array<FieldSpec, 7> kPairFields{{
    {"kind", "交易品种", K::kMember, offsetof(PairObject, kind), &kTradeKindClass},
    {"code", "交易代码", K::kText, offsetof(PairObject, code)},
    {"base", "基础货币", K::kText, offsetof(PairObject, base)},
    {"quote", "计价货币", K::kText, offsetof(PairObject, quote)},
    {"min_volume", "最小下单数量", K::kFloat, offsetof(PairObject, min_volume)},
    {"min_price", "最小下单价格", K::kFloat, offsetof(PairObject, min_price)},
    {"min_amount", "最小下单金额", K::kFloat, offsetof(PairObject, min_amount)},
}};

const std::array<FieldSpec, 12> kCandleFields{{
    {"kind", "交易品种", K::kMember, offsetof(CandleObject, kind), &kTradeKindClass},
    {"code", "交易代码", K::kText, offsetof(CandleObject, code)},
    {"interval", "K线周期", K::kMember, offsetof(CandleObject, interval), &kCandleIntervalClass},
    {"open_time", "开盘时间", K::kInstant, offsetof(CandleObject, open_time)},
    {"close_time", "收盘时间", K::kInstant, offsetof(CandleObject, close_time)},
    {"open", "开盘价", K::kFloat, offsetof(CandleObject, open)},
    {"high", "最高价", K::kFloat, offsetof(CandleObject, high)},
    {"low", "最低价", K::kFloat, offsetof(CandleObject, low)},
    {"close", "收盘价", K::kFloat, offsetof(CandleObject, close)},
    {"volume", "成交量", K::kFloat, offsetof(CandleObject, volume)},
    {"amount", "成交额", K::kFloat, offsetof(CandleObject, amount)},
    {"trades", "交易笔数", K::kInt64, offsetof(CandleObject, trades)},
}};

const std::array<FieldSpec, 12> kOrderFields{{
    {"id", "订单ID", K::kText, offsetof(OrderObject, id)},
    {"kind", "交易品种", K::kMember, offsetof(OrderObject, kind), &kTradeKindClass},
    {"type", "交易类型", K::kMember, offsetof(OrderObject, type), &kTradeTypeClass},
    {"side", "交易方向", K::kMember, offsetof(OrderObject, side), &kTradeSideClass},
    {"code", "交易代码", K::kText, offsetof(OrderObject, code)},
    {"status", "订单状态", K::kMember, offsetof(OrderObject, status), &kOrderStatusClass},
    {"volume", "下单数量", K::kFloat, offsetof(OrderObject, volume)},
    {"price", "下单价格", K::kFloat, offsetof(OrderObject, price)},
    {"filled_volume", "已成交数量", K::kFloat, offsetof(OrderObject, filled_volume)},
    {"filled_price", "已成交均价", K::kFloat, offsetof(OrderObject, filled_price)},
    {"fee", "交易手续费", K::kFloat, offsetof(OrderObject, fee)},
    {"create_time", "下单时间", K::kInstant, offsetof(OrderObject, create_time)},
}};

const std::array<FieldSpec, 6> kPositionFields{{
    {"kind", "交易品种", K::kMember, offsetof(PositionObject, kind), &kTradeKindClass},
    {"code", "交易代码", K::kText, offsetof(PositionObject, code)},
    {"side", "交易方向", K::kMember, offsetof(PositionObject, side), &kTradeSideClass},
    {"volume", "持仓数量", K::kFloat, offsetof(PositionObject, volume)},
    {"price", "持仓均价", K::kFloat, offsetof(PositionObject, price)},
    {"leverage", "杠杆倍率", K::kInt32, offsetof(PositionObject, leverage)},
}};

RecordParts<7> pair_parts(kPairFields);
RecordParts<12> candle_parts(kCandleFields);
RecordParts<12> order_parts(kOrderFields);
RecordParts<6> position_parts(kPositionFields);

}  // namespace

const ClassSpec kPairClass{"Pair", "交易对", sizeof(PairObject), pair_parts.items,
                           &dealloc_with<clean_pair>, &pair_parts.cell};
const ClassSpec kCandleClass{"Candle", "K线", sizeof(CandleObject), candle_parts.items,
                             &dealloc_with<clean_candle>, &candle_parts.cell};
const ClassSpec kOrderClass{"Order", "订单", sizeof(OrderObject), order_parts.items,
                            &dealloc_with<clean_order>, &order_parts.cell};
const ClassSpec kPositionClass{"Position", "持仓", sizeof(PositionObject), position_parts.items,
                               &dealloc_with<clean_position>, &position_parts.cell};

}  // namespace morva
