// The names Python code sees for each record's functions, derived from its
// description: the factory of morva_records is the class name in lower case
// ("candle"), and the reconstructor that pickles name is "unpickle_" and that
// ("unpickle_candle"). As kStaticText<FactoryName<CandleFields>>.data().
// Pure C++.
#pragma once

#include <morva/record_fields.h>

#include <string>

#include "core/text_concat.h"

namespace morva {

template <typename Fields>
struct FactoryName {
  static constexpr std::string make() {
    std::string name(RecordDescription<Fields>::name);
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
  }
};

template <typename Fields>
struct ReconstructorName {
  static constexpr std::string make() { return "unpickle_" + FactoryName<Fields>::make(); }
};

static_assert(std::string_view(kStaticText<ReconstructorName<CandleFields>>.data()) ==
              "unpickle_candle");

}  // namespace morva
