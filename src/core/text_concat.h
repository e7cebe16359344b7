// Joining texts into one string: the size is summed first, so the result is
// allocated once and each part copied once into it, with no chain of
// temporaries. Error messages are built with it. And texts made once, at
// compile time, such as the docs of functions derived from a description.
// Pure C++.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morva {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

// "a" or "an", for a name that follows it in a message ("an Order").
constexpr std::string_view article_for(std::string_view name) {
  return !name.empty() && std::string_view("AEIOUaeiou").find(name.front()) != std::string_view::npos
             ? "an"
             : "a";
}

// The text that `Text::make()` (a constexpr function returning a std::string)
// gives, made at compile time and kept for the life of the program as a
// NUL-terminated array: kStaticText<Text>.data().
template <typename Text>
inline constexpr auto kStaticText = [] {
  std::array<char, Text::make().size() + 1> chars{};
  const std::string text = Text::make();
  std::copy(text.begin(), text.end(), chars.begin());
  return chars;
}();

}  // namespace morva
