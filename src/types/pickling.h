// Pickling, copying and deep-copying of every member and record.
//
// When the module initialises it registers, with copyreg, one reducer for
// the enumeration classes and one for the record classes; pickle, copy,
// multiprocessing and the engines built on them find them there. Nothing is
// added to the module or its classes. The reductions name their
// reconstructors in the morva_records package, so a pickle holds names and
// data, never memory:
//   member  morva_records.unpickle_member("OrderStatus", "Filled"), which
//           gives the canonical member;
//   record  morva_records.unpickle_candle(data) and its siblings, `data`
//           being the record's stored values in the format of
//           core/record_codec.h.
#pragma once

#include "bridge/python_error.h"

namespace morva {

Result<void> register_pickling();

}  // namespace morva
