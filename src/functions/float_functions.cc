// safe_float(value, decimals): a price or size rounded to `decimals` places.
#include "bridge/arguments.h"
#include "core/decimal_rounding.h"
#include "functions/module_functions.h"

namespace morva {
namespace {

Result<PyRef> safe_float(double value, std::uint32_t decimals) {
  return certain(PyFloat_FromDouble(round_to_decimals(value, decimals)));
}

constexpr Signature<AsFloat64, AsUInt32> kSafeFloatSignature{"safe_float",
                                                             {"value", "decimals"}};

}  // namespace

PyMethodDef safe_float_method = {
    "safe_float",
    host_function(fastcall<kSafeFloatSignature, safe_float>),
    METH_FASTCALL | METH_KEYWORDS, "safe_float(value, decimals)\n--\n\n安全浮点数"};

}  // namespace morva
