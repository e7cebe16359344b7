// Eight text bytes at a time: loading them as one word, and checking and
// reading the ASCII digits in it without a loop. Byte i of a text is byte i
// of its word (bits 8i to 8i + 7), on any machine. Masks select bytes: 0xFF
// per selected byte. Pure C++.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace morva {

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// The eight bytes at `p` as a word.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// Zero exactly when every byte that `digits` selects is an ASCII digit and
// every byte that `fixed_mask` selects equals the same byte of `fixed` (under
// the mask: a mask byte 0xDF accepts either case of a letter). A digit byte
// passes when its high nibble is 3 and adding 6 leaves it 3; once the first
// test passes no byte can carry into the next, and when it fails the result
// is not zero whatever the second gives.
constexpr std::uint64_t pattern_mismatch(std::uint64_t word, std::uint64_t digits,
                                         std::uint64_t fixed_mask, std::uint64_t fixed) noexcept {
  const std::uint64_t high = digits & (0xF0 * kEveryByte);
  const std::uint64_t threes = digits & (0x30 * kEveryByte);
  const std::uint64_t sixes = digits & (0x06 * kEveryByte);
  return ((word & (high | fixed_mask)) ^ (threes | (fixed & fixed_mask))) |
         (((word + sixes) & high) ^ threes);
}

// True when every byte that `digits` selects is an ASCII digit.
constexpr bool all_digits(std::uint64_t word, std::uint64_t digits) noexcept {
  return pattern_mismatch(word, digits, 0, 0) == 0;
}

// For each selected digit byte d(i) followed by d(i+1), byte i of the result
// is 10 × d(i) + d(i+1): the two-digit number starting there. Every selected
// byte must be a digit; the others count as 0. No byte exceeds 99, so none
// carries into the next.
constexpr std::uint64_t digit_pairs(std::uint64_t word, std::uint64_t digits) noexcept {
  const std::uint64_t values = (word & digits) - (digits & (0x30 * kEveryByte));
  return values * 10 + (values >> 8);
}

// The same from every byte's low nibble, with no mask: byte i is 10 × n(i) +
// n(i+1), at most 165, so no byte carries. Where bytes i and i + 1 are
// digits, byte i is their two-digit number; the other bytes mean nothing.
constexpr std::uint64_t nibble_pairs(std::uint64_t word) noexcept {
  const std::uint64_t values = word & (0x0F * kEveryByte);
  return values * 10 + (values >> 8);
}

// Byte `index` of a word.
constexpr std::uint32_t byte_of(std::uint64_t word, int index) noexcept {
  return static_cast<std::uint32_t>(word >> (8 * index) & 0xFF);
}

static_assert(pattern_mismatch(0x3930, 0xFFFF, 0, 0) == 0);   // "09"
static_assert(pattern_mismatch(0x3A30, 0xFFFF, 0, 0) != 0);   // "0:"
static_assert(pattern_mismatch(0x2F30, 0xFFFF, 0, 0) != 0);   // "0/"
static_assert(pattern_mismatch(0x7A2D, 0, 0xDFFF, 0x5A2D) == 0);  // "-z" against "-Z"
static_assert(byte_of(digit_pairs(0x37313032, 0xFFFFFFFF), 0) == 20);  // "2017"
static_assert(byte_of(digit_pairs(0x37313032, 0xFFFFFFFF), 2) == 17);
static_assert(byte_of(nibble_pairs(0x37312D32), 2) == 17);  // "2-17"

}  // namespace morva
