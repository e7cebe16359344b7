// safe_float(value, decimals): a price or size rounded to `decimals` places.
#include "bridge/arguments.h"
#include "core/decimal_rounding.h"
#include "functions/morva/functions.h"

namespace morva {
namespace {

Result<PyRef> safe_float(double value, std::uint32_t decimals) {
  return certain(PyFloat_FromDouble(round_to_decimals(value, decimals)));
}

// safe_float(x, n) of an exact float and an exact int from 0 to 2**32 - 1
// that fits one digit of the host's int: no binding, same result.
std::optional<PyObject*> safe_float_shortcut(PyObject* const* args) noexcept {
  PyObject* value = args[0];
  auto* decimals = reinterpret_cast<PyLongObject*>(args[1]);
  if (!PyFloat_CheckExact(value) || !PyLong_CheckExact(args[1]) ||
      !PyUnstable_Long_IsCompact(decimals)) {
    return std::nullopt;
  }
  const Py_ssize_t places = PyUnstable_Long_CompactValue(decimals);
  if (places < 0 || places > 0xFFFFFFFF) return std::nullopt;
  return certain(PyFloat_FromDouble(round_to_decimals(PyFloat_AS_DOUBLE(value),
                                                      static_cast<std::uint32_t>(places))))
      .release();
}

constexpr Signature<AsFloat64, AsUInt32> kSafeFloatSignature{"safe_float",
                                                             {"value", "decimals"}};

}  // namespace

PyMethodDef safe_float_method = {
    "safe_float",
    host_function(fastcall<kSafeFloatSignature, safe_float_shortcut, safe_float>),
    kFastKeywords, "safe_float(value, decimals)\n--\n\n安全浮点数"};

}  // namespace morva
