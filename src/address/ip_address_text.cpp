/*
 * Parses address literals by hand into bytes in network order, giving nothing as soon as a rule is
 * broken. parseIpv6Text splits the text at "::" and has readGroups collect each side, which in
 * turn uses parseDottedQuad for a closing IPv4 part. The left groups are then laid from the front
 * and the right ones from the back, leaving zeros between.
 */
#include "address/ip_address_text.hpp"

#include "common/ascii.hpp"
#include "common/decimal.hpp"

namespace quorvane::address {

namespace {

// Reads colon-separated groups ("1:db8:0", or nothing at all) into
// groups[count...]; with quadAllowed the last one may be a dotted quad,
// which fills two groups. False on any fault or beyond eight groups.
bool readGroups(std::string_view part, bool quadAllowed, std::array<std::uint16_t, 8>& groups, int& count) {
    // Nothing is valid here because either side of "::" may be empty; without a "::", the caller's
    // demand for eight groups refuses it.
    if (part.empty()) return true;
    for (;;) {
        const std::size_t colon = part.find(':');
        const std::string_view group = part.substr(0, colon);
        if (colon == std::string_view::npos && quadAllowed && group.find('.') != std::string_view::npos) {
            const auto quad = parseDottedQuad(group);
            // The quad fills two slots, so at most six may be taken already.
            if (!quad || count > 6) return false;
            groups[count++] = static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]);
            groups[count++] = static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]);
            return true;
        }
        // An empty group means a stray colon, as in "1:" or the second "::" of "1::2::3". The
        // count test keeps the write below inside the array.
        if (group.empty() || group.size() > 4 || count == 8) return false;
        unsigned value = 0;
        for (char c : group) {
            const int digit = hexDigitValue(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // Four digits at most give 0xffff, so the cast loses nothing.
        groups[count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos) return true;
        part.remove_prefix(colon + 1);
    }
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseDottedQuad(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // parseDecimal would read "01" as 1, so leading zeros are refused here, while a lone "0"
        // passes.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        const std::optional<std::uint8_t> value = parseDecimal<std::uint8_t>(part);
        // The uint8_t range refuses 256, and a fifth part stops here before it is written beyond
        // the array.
        if (!value || parts == 4) return std::nullopt;
        bytes[parts++] = *value;
        if (dot == std::string_view::npos) {
            if (parts != 4) return std::nullopt;
            return bytes;
        }
        text.remove_prefix(dot + 1);
    }
}

std::optional<std::array<std::uint8_t, 16>> parseIpv6Text(std::string_view text) {
    std::array<std::uint16_t, 8> head{};
    std::array<std::uint16_t, 8> tail{};
    int headCount = 0;
    int tailCount = 0;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!readGroups(text, true, head, headCount) || headCount != 8) return std::nullopt;
    } else {
        // "::" stands for at least one zero group, so at most seven are written.
        if (!readGroups(text.substr(0, gap), false, head, headCount) ||
            !readGroups(text.substr(gap + 2), true, tail, tailCount) || headCount + tailCount > 7)
            return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const auto put = [&](int index, std::uint16_t group) {
        bytes[2 * index] = static_cast<std::uint8_t>(group >> 8);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(group & 0xff);
    };
    for (int i = 0; i < headCount; ++i) put(i, head[i]);
    // For "2001:db8::7" the head fills groups 0 and 1, and the single tail group lands at 8 - 1 +
    // 0 = 7.
    for (int i = 0; i < tailCount; ++i) put(8 - tailCount + i, tail[i]);
    return bytes;
}

}  // namespace quorvane::address
