#include "bridge/trace_switches.h"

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

TEST(TraceSwitchesTest, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xe6\x97\xb6\xe9\x97\xb4"));      // 时间
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));              // U+1F600
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));                     // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));                 // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));             // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe6\x97"));                     // cut short
}

}  // namespace
}  // namespace morva
