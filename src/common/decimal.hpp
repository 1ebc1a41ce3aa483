// Decimal numbers as protocol and file texts carry them: read whole with
// std::from_chars, and the longest text std::to_chars writes for a type, for
// buffers that hold one. Pure, safe from any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvane {

// The value of text when the whole of it is one decimal number that fits T:
// ASCII digits, after one "-" only when T is signed. Nothing for an empty
// text, a "+", a space or any other byte, or a value beyond T's range.
// Leading zeros are read ("007" is 7); callers that refuse them check first.
template <std::integral T>
std::optional<T> parseDecimal(std::string_view text) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The most characters std::to_chars writes for any value of T in base 10:
// every digit and, for a signed T, the minus sign.
template <std::integral T>
inline constexpr std::size_t maxDecimalChars = std::numeric_limits<T>::digits10 + 1 + (std::is_signed_v<T> ? 1 : 0);

// The most characters std::to_chars writes for any value of the unsigned T
// in base 16: one per four bits.
template <std::unsigned_integral T>
inline constexpr std::size_t maxHexChars = (std::numeric_limits<T>::digits + 3) / 4;

}  // namespace quorvane
