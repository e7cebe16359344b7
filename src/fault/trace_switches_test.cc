#include "fault/trace_switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace morva {
namespace {

using Switch = std::optional<std::string_view>;
constexpr Switch kUnset = std::nullopt;

TEST(TraceSwitchesTest, ErrorTraceDecision) {
  struct Case {
    Switch library;
    Switch general;
    bool traced;
  };
  const Case cases[] = {
      {kUnset, kUnset, false},
      {kUnset, "1", true},
      {kUnset, "0", false},
      {kUnset, "full", true},
      {"1", kUnset, true},
      {"0", "1", false},          // the library switch decides when set
      {"1", "0", true},
      {"", kUnset, true},         // set and not "0"
      {"\xff", "1", true},        // invalid UTF-8: the general switch decides
      {"\xff", kUnset, false},
      {kUnset, "\xc3\x28", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_error_trace(c.library, c.general), c.traced)
        << "library=" << c.library.value_or("<unset>")
        << " general=" << c.general.value_or("<unset>");
  }
}

TEST(TraceSwitchesTest, FaultStyleDecision) {
  EXPECT_EQ(decide_fault_style(kUnset), FaultStyle::kOff);
  EXPECT_EQ(decide_fault_style("0"), FaultStyle::kOff);
  EXPECT_EQ(decide_fault_style("full"), FaultStyle::kFull);
  EXPECT_EQ(decide_fault_style("1"), FaultStyle::kShort);
  EXPECT_EQ(decide_fault_style("FULL"), FaultStyle::kShort);
  EXPECT_EQ(decide_fault_style(""), FaultStyle::kShort);
}

}  // namespace
}  // namespace morva
