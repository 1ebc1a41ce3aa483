// HTTP dates: the IMF-fixdate form the service sends ("Sun, 06 Nov 1994
// 08:49:37 GMT") and the three forms a client may send back in conditional
// headers. Pure functions of their arguments, safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::http {

// The time `unixSeconds` (seconds since 1970-01-01 00:00:00 UTC) as an
// IMF-fixdate in UTC. Years beyond four digits are written in full.
std::string formatHttpDate(std::int64_t unixSeconds);

// Room for any date formatHttpDate writes (a 12-digit year at the extremes).
struct HttpDateText {
    std::array<char, 48> bytes;
};

// The same text written into out, without allocating; the view points into out.
std::string_view formatHttpDate(std::int64_t unixSeconds, HttpDateText& out);

// Reads an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), an RFC 850 date
// ("Sunday, 06-Nov-94 08:49:37 GMT", two-digit years 69..99 meaning 19xx and
// 00..68 meaning 20xx) or an asctime date ("Sun Nov  6 08:49:37 1994") and
// returns its seconds since the Unix epoch. Day and month names match without
// regard to letter case and the weekday is not checked against the date; a
// space in the form matches a run of spaces; a fraction after the seconds is
// accepted and dropped. Nothing when the text is none of the three forms,
// names an impossible date or time, or has anything after the date.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace quorvane::http
