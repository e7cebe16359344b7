// libFuzzer target for the pickled form of records. Any data may be refused,
// but none may crash; data that is accepted must hold valid fields only, and
// writing those fields again must give data that reads back to the very same
// values (floats bit for bit).
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <morva/utf8_validation.h>

#include "core/record_codec.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void check_valid(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    require(static_cast<std::uint8_t>(value) < morva::kMemberCount<T>);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    require(morva::is_valid_utf8(value));
  } else if constexpr (std::is_same_v<T, morva::InstantValue>) {
    const auto& instant = std::get<morva::UtcInstant>(value);
    require(morva::UtcInstant::make(instant.date, instant.seconds, instant.fraction).has_value());
  } else if constexpr (!std::is_same_v<T, double> && !std::is_same_v<T, std::int64_t> &&
                       !std::is_same_v<T, std::int32_t>) {
    static_assert(morva::kUnhandledKind<T>, "check_valid (record_data_fuzzer.cc): handle the field kind");
  }
}

template <typename T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else if constexpr (std::is_same_v<T, morva::InstantValue>) {
    return std::get<morva::UtcInstant>(a) == std::get<morva::UtcInstant>(b);
  } else if constexpr (std::is_enum_v<T> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>) {
    return a == b;
  } else {
    static_assert(morva::kUnhandledKind<T>, "same (record_data_fuzzer.cc): handle the field kind");
  }
}

template <typename Fields>
void check(std::string_view data) {
  auto decoded = morva::decode_record<Fields>(data);
  if (!decoded) return;
  constexpr auto& fields = morva::RecordDescription<Fields>::fields;
  std::apply([&](const auto&... field) { (check_valid((*decoded).*(field.member)), ...); }, fields);
  const auto again = morva::encode_record(*decoded);
  require(again.has_value());
  auto reread = morva::decode_record<Fields>(*again);
  require(reread.has_value());
  std::apply(
      [&](const auto&... field) {
        (require(same((*decoded).*(field.member), (*reread).*(field.member))), ...);
      },
      fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  morva::for_each_record([&]<typename Fields>() { check<Fields>(text); });
  return 0;
}
