/*
 * Checks is_valid_utf8 on empty, ASCII, three-byte and four-byte text, and its refusal of an
 * overlong form, a surrogate, a code point past U+10FFFF and a truncated sequence.
 */
#include <morva/utf8_validation.h>

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(Utf8ValidationTest, WellFormedness) {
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
