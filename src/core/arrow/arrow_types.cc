/*
 * Turns Arrow C data interface format strings into type names in the style pyarrow uses, for
 * messages. arrow_format_words first looks for an exact match in a fixed table, then tries the
 * forms that carry parameters: timestamps, durations, decimals, fixed sizes and unions. It returns
 * an empty string when nothing matches. describe_arrow_format puts a fallback in place of that
 * empty string and appends the raw code.
 */
#include "core/arrow/arrow_types.h"

#include <array>
#include <utility>

#include "core/text_concat.h"

namespace morva {
namespace {

// Units of time by their letter in a format string.
std::string_view time_unit(char letter) noexcept {
  // Any other letter gives an empty view, and callers test empty() to reject the whole format.
  switch (letter) {
    case 's': return "s";
    case 'm': return "ms";
    case 'u': return "us";
    case 'n': return "ns";
    default: return {};
  }
}

}  // namespace

std::string arrow_format_words(std::string_view format) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kNamed{{
      {"n", "null"},        {"b", "bool"},          {"c", "int8"},
      {"C", "uint8"},       {"s", "int16"},         {"S", "uint16"},
      {"i", "int32"},       {"I", "uint32"},        {"l", "int64"},
      {"L", "uint64"},      {"e", "float16"},       {"f", "float32"},
      {"g", "float64"},     {"z", "binary"},        {"Z", "large_binary"},
      {"vz", "binary_view"}, {"u", "string"},       {"U", "large_string"},
      {"vu", "string_view"}, {"tdD", "date32"},     {"tdm", "date64"},
      {"tts", "time32[s]"}, {"ttm", "time32[ms]"},  {"ttu", "time64[us]"},
      {"ttn", "time64[ns]"}, {"tiM", "month_interval"}, {"tiD", "day_time_interval"},
      {"tin", "month_day_nano_interval"}, {"+l", "list"}, {"+L", "large_list"},
      {"+vl", "list_view"}, {"+vL", "large_list_view"}, {"+s", "struct"}, {"+m", "map"},
  }};
  // This is a linear scan of exact matches only, so a longer string such as "tdDx" falls through
  // to the patterns below and ends up unknown.
  for (const auto& [code, words] : kNamed) {
    if (code == format) return std::string(words);
  }
  if (format == "+r") return "run_end_encoded";
  // Size 4 or more guarantees that format[3] exists. For example "tsm:" has an empty zone and
  // gives "timestamp[ms] without a time zone", while "tsn:UTC" has the zone "UTC" and gives
  // "timestamp[ns, tz=UTC]".
  if (format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':' &&
      !time_unit(format[2]).empty()) {
    const std::string_view zone = format.substr(4);
    return zone.empty() ? concat({"timestamp[", time_unit(format[2]), "] without a time zone"})
                        : concat({"timestamp[", time_unit(format[2]), ", tz=", zone, "]"});
  }
  if (format.size() == 3 && format.substr(0, 2) == "tD" && !time_unit(format[2]).empty()) {
    return concat({"duration[", time_unit(format[2]), "]"});
  }
  // Trace of "d:18,8": rest is "18,8" and the comma is at 2, so precision is "18". rest becomes
  // "8", which has no second comma, so scale is "8" and bits falls back to "128", giving
  // "decimal128(18, 8)". A "d:" with no comma skips this branch and ends up unknown.
  if (format.size() > 2 && format.substr(0, 2) == "d:") {
    // "d:precision,scale[,bits]"
    std::string_view rest = format.substr(2);
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos) {
      const std::string_view precision = rest.substr(0, comma);
      rest = rest.substr(comma + 1);
      const std::size_t second = rest.find(',');
      const std::string_view scale = rest.substr(0, second);
      const std::string_view bits =
          second == std::string_view::npos ? std::string_view("128") : rest.substr(second + 1);
      return concat({"decimal", bits, "(", precision, ", ", scale, ")"});
    }
  }
  if (format.size() > 2 && format.substr(0, 2) == "w:") {
    return concat({"fixed_size_binary(", format.substr(2), ")"});
  }
  if (format.size() > 3 && format.substr(0, 3) == "+w:") {
    return concat({"fixed_size_list(", format.substr(3), ")"});
  }
  // Only the prefix is checked, and anything after it is ignored. Because the size must be greater
  // than 3, a bare "+ud" or "+us" is unknown.
  if (format.size() > 3 && format.substr(0, 3) == "+ud") return "dense_union";
  if (format.size() > 3 && format.substr(0, 3) == "+us") return "sparse_union";
  return {};
}

std::string describe_arrow_format(std::string_view format) {
  std::string words = arrow_format_words(format);
  // An unknown code still shows its raw bytes after the fallback words.
  if (words.empty()) words = "an unknown type";
  return concat({words, " ('", format, "')"});
}

}  // namespace morva
