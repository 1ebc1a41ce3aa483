// Finding, 8 or 16 bytes at a time, whether text holds a byte the JSON
// writer may have to escape: a control below 0x20, '"', '\\', '<', '>', '&',
// or a byte from 0x80 up (part of a multi-byte sequence, escaped when it is
// invalid or U+2028 or U+2029). Text without one is copied as it is. The
// answers are exact as yes/no, whatever the byte order. Where the compiler
// offers SSE2 (every x86-64 target) the 16-byte check uses it; elsewhere it
// is two word checks. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "speed_tricks.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::json::escape_scan {

constexpr std::uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ull * byte; }
constexpr std::uint64_t highBits = everyByte(0x80);

// The high bit of some byte is set when a byte of the word is zero, and only
// then (exact as a yes/no answer, not as to which byte).
constexpr std::uint64_t zeroByteBits(std::uint64_t word) { return (word - everyByte(0x01)) & ~word & highBits; }

// Nonzero when any of the 8 bytes of `word` may need escaping.
constexpr std::uint64_t escapeBits(std::uint64_t word) {
    // Bytes from 0x80 up show in the word itself. Once no high bit is set, the
    // subtraction borrows into a byte's high bit exactly when a byte is below
    // 0x20. The five marks pair up where they differ in one bit only: '"'
    // (0x22) and '&' (0x26) in bit 2, '<' (0x3C) and '>' (0x3E) in bit 1, so
    // masking that bit after the comparison finds both of a pair at once.
    const std::uint64_t quoteOrAmpersand = (word ^ everyByte('"')) & ~everyByte(0x04);
    const std::uint64_t angleBracket = (word ^ everyByte('<')) & ~everyByte(0x02);
    const std::uint64_t backslash = word ^ everyByte('\\');
    return ((word | (word - everyByte(0x20))) & highBits) | zeroByteBits(quoteOrAmpersand) |
           zeroByteBits(angleBracket) | zeroByteBits(backslash);
}
static_assert(escapeBits(0x2021232527282930ull) == 0 && escapeBits(0x2021222324252627ull) != 0);

// Whether any of the 8 bytes at `at` may need escaping.
inline bool wordHasByteToEscape(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return escapeBits(word) != 0;
}

// Whether any of the 8 bytes at `first` or the 8 bytes at `second` may need
// escaping (the two may overlap).
inline bool twoWordsHaveByteToEscape(const char* first, const char* second) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
    // Signed, bytes from 0x80 up are negative: below 0x20 catches them too.
    const __m128i low = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    const __m128i quoteOrAmpersand = _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
    const __m128i angleBracket = _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i any = _mm_or_si128(_mm_or_si128(low, quoteOrAmpersand), _mm_or_si128(angleBracket, backslash));
    return _mm_movemask_epi8(any) != 0;
#else
    std::uint64_t one;
    std::uint64_t two;
    std::memcpy(&one, first, sizeof one);
    std::memcpy(&two, second, sizeof two);
    return (escapeBits(one) | escapeBits(two)) != 0;
#endif
}

// A text of 8 to 16 bytes (most names) is two words that may overlap: when
// neither holds a byte to escape, copies the text to `out` and returns the
// end of the copy; otherwise (or for another length) returns nullptr. The
// listing of 1,000,000 entries: 20.71 ms, against 25.02 ms with every name
// checked byte by byte (+22.8 %; bench/RESULTS.md, tricks' row
// `clean_name_step`).
inline char* copyShortCleanText(char* out, std::string_view text) {
    const std::size_t size = text.size();
    if (!speed_tricks::cleanNameStep || size < 8 || size > 16) return nullptr;
    const char* const tail = text.data() + size - 8;
    if (twoWordsHaveByteToEscape(text.data(), tail)) return nullptr;
    std::memcpy(out + size - 8, tail, 8);
    std::memcpy(out, text.data(), 8);
    return out + size;
}

}  // namespace quorvane::json::escape_scan
