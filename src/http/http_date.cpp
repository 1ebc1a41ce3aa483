#include "http/http_date.hpp"

#include <array>
#include <cstring>

#include "common/ascii.hpp"
#include "common/decimal.hpp"

namespace quorvane::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end.
    year -= month <= 2;
    // Rounds down for negative years too: year -1 gives era -1 and year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // Day of the March-based year, from 0. The formula yields 0 days before March, 31 before April
    // and 61 before May; adding -3 wraps in unsigned arithmetic and still gives the right month
    // number.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself, era 4 gives 584388 and doe is 135080, which add up to 719468 and so to
    // day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil, using the same March-based years and 400-year eras.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing, so that a leap day stays in its own year: doe 1460
    // gives (1460 - 1) / 365 = 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0, so 10 and 11 are January and February and the year is raised
    // by one for them below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    return {year, month, day};
}

// Writes text at `at`; returns the end.
char* putText(char* at, std::string_view text) {
    // No bounds check: the caller's buffer must have room for the text.
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Writes value in decimal with at least `width` digits (leading zeros).
char* putDecimal(char* at, std::uint64_t value, int width) {
    char digits[maxDecimalChars<std::uint64_t>];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *at++ = digits[--n];
    return at;
}

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Division rounded towards minus infinity for a positive or negative a: -1 by 86400 gives -1,
// where C++ division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Walks a date text one field at a time; every step fails for good once one
// field did not fit.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    // Literal text. A space in the form needs at least one space in the text
    // (unless the text has ended) and swallows every space that follows.
    DateScanner& literal(std::string_view form) {
        while (ok_ && !form.empty()) {
            if (form.front() == ' ') {
                // At the end of the text a space matches nothing; a non-space character that
                // follows in the form then fails.
                if (!rest_.empty() && rest_.front() != ' ') return fail();
                while (!form.empty() && form.front() == ' ') form.remove_prefix(1);
                while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
                continue;
            }
            if (rest_.empty() || rest_.front() != form.front()) return fail();
            form.remove_prefix(1);
            rest_.remove_prefix(1);
        }
        return *this;
    }

    // One of the names, without regard to letter case; its index goes to `index`.
    template <std::size_t N>
    DateScanner& name(const std::array<std::string_view, N>& names, unsigned& index) {
        if (!ok_) return *this;
        // No name in a table is the start of another, so the order of the tries does not matter.
        // On failure index keeps its old value.
        for (std::size_t i = 0; i < N; ++i) {
            if (startsWithIgnoreCase(names[i])) {
                rest_.remove_prefix(names[i].size());
                index = static_cast<unsigned>(i);
                return *this;
            }
        }
        return fail();
    }

    // Exactly `width` digits, or (width 0) one or two digits.
    DateScanner& number(unsigned width, std::int64_t& value) {
        if (!ok_) return *this;
        const std::size_t want = width == 0 ? (rest_.size() >= 2 && isAsciiDigit(rest_[1]) ? 2 : 1) : width;
        if (rest_.size() < want) return fail();
        const std::optional<unsigned> digits = parseDecimal<unsigned>(rest_.substr(0, want));
        if (!digits) return fail();
        value = *digits;
        rest_.remove_prefix(want);
        return *this;
    }

    // An optional fraction of a second (".5", ",123"), dropped.
    DateScanner& fraction() {
        if (ok_ && rest_.size() >= 2 && (rest_[0] == '.' || rest_[0] == ',') && isAsciiDigit(rest_[1])) {
            std::size_t n = 2;
            while (n < rest_.size() && isAsciiDigit(rest_[n])) ++n;
            rest_.remove_prefix(n);
        }
        return *this;
    }

    // A time-zone abbreviation: "UTC", "GMT", or three to five capital
    // letters of the usual shapes. HTTP dates are always in GMT, so every
    // accepted zone is read as GMT.
    DateScanner& zone() {
        if (!ok_) return *this;
        if (rest_.size() < 3) return fail();
        if (rest_.starts_with("UTC") || rest_.starts_with("GMT")) {
            rest_.remove_prefix(3);
            return *this;
        }
        if (rest_.starts_with("ChST") || rest_.starts_with("MeST")) {
            rest_.remove_prefix(4);
            return *this;
        }
        std::size_t upper = 0;
        while (upper < 6 && upper < rest_.size() && isAsciiUpper(rest_[upper])) ++upper;
        std::size_t taken = 0;
        if (upper == 3) taken = 3;
        if (upper == 4 && (rest_[3] == 'T' || rest_.starts_with("WITA"))) taken = 4;
        if (upper == 5 && rest_[4] == 'T') taken = 5;
        if (taken == 0) return fail();
        rest_.remove_prefix(taken);
        return *this;
    }

private:
    DateScanner& fail() {
        // Nothing sets ok_ back to true, which lets the scan functions chain steps and test the
        // outcome once at the end.
        ok_ = false;
        return *this;
    }

    bool startsWithIgnoreCase(std::string_view word) const { return quorvane::startsWithIgnoreCase(rest_, word); }

    std::string_view rest_;
    bool ok_ = true;
};

// Values as scanned; the day and the time of day are not range-checked until toUnixSeconds.
struct DateFields {
    std::int64_t year = 0;
    unsigned month = 0;  // 0-based while scanning
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool scanImfFixdate(std::string_view text, DateFields& f) {
    unsigned weekday = 0;
    DateScanner s(text);
    s.name(kShortDays, weekday).literal(", ").number(2, f.day).literal(" ").name(kMonths, f.month).literal(" ");
    s.number(4, f.year).literal(" ").number(0, f.hour).literal(":").number(2, f.minute).literal(":");
    s.number(2, f.second).fraction().literal(" GMT");
    return s.ok() && s.atEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool scanRfc850(std::string_view text, DateFields& f) {
    unsigned weekday = 0;
    std::int64_t shortYear = 0;
    DateScanner s(text);
    s.name(kLongDays, weekday).literal(", ").number(2, f.day).literal("-").name(kMonths, f.month).literal("-");
    s.number(2, shortYear).literal(" ").number(0, f.hour).literal(":").number(2, f.minute).literal(":");
    s.number(2, f.second).fraction().literal(" ").zone();
    // 94 becomes 1994 and 68 becomes 2068. After a failed scan this year is meaningless, but the
    // function then returns false.
    f.year = shortYear >= 69 ? 1900 + shortYear : 2000 + shortYear;
    return s.ok() && s.atEnd();
}

// "Sun Nov  6 08:49:37 1994": the day may be padded with a space.
bool scanAsctime(std::string_view text, DateFields& f) {
    unsigned weekday = 0;
    DateScanner s(text);
    // The space before the day also swallows the padding space, so "Nov  6" and "Nov 16" both fit.
    s.name(kShortDays, weekday).literal(" ").name(kMonths, f.month).literal(" ").number(0, f.day).literal(" ");
    s.number(0, f.hour).literal(":").number(2, f.minute).literal(":").number(2, f.second).fraction();
    s.literal(" ").number(4, f.year);
    return s.ok() && s.atEnd();
}

std::optional<std::int64_t> toUnixSeconds(const DateFields& f) {
    const unsigned month = f.month + 1;
    // Only upper bounds need a test, since the scanner reads digits without a sign. A leap second
    // written as 60 is refused.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    if (f.day < 1 || f.day > daysInMonth(f.year, month)) return std::nullopt;
    const std::int64_t days = daysFromCivil(f.year, month, static_cast<unsigned>(f.day));
    // 6 November 1994 is day 9075, so 08:49:37 on it gives 784080000 + 31777 = 784111777.
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
    HttpDateText text;
    // The view points into the local buffer, so it must be copied before returning.
    return std::string(formatHttpDate(unixSeconds, text));
}

std::string_view formatHttpDate(std::int64_t unixSeconds, HttpDateText& out) {
    // Rounding down puts times before 1970 on the right day: -1 gives day -1 and, after the
    // correction below, second 86399, which is 23:59:59 on 31 December 1969.
    const std::int64_t days = floorDiv(unixSeconds, 86400);
    // Taken as a remainder: days * 86400 overflows near the ends of the range.
    std::int64_t secondOfDay = unixSeconds % 86400;
    if (secondOfDay < 0) secondOfDay += 86400;
    const CivilDate date = civilFromDays(days);
    // 1970-01-01 was a Thursday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);

    char* at = out.bytes.data();
    at = putText(at, kShortDays[weekday]);
    at = putText(at, ", ");
    at = putDecimal(at, date.day, 2);
    *at++ = ' ';
    at = putText(at, kMonths[date.month - 1]);
    *at++ = ' ';
    if (date.year < 0) *at++ = '-';
    at = putDecimal(at, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
    *at++ = ' ';
    at = putDecimal(at, static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    *at++ = ':';
    at = putDecimal(at, static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    *at++ = ':';
    at = putDecimal(at, static_cast<std::uint64_t>(secondOfDay % 60), 2);
    at = putText(at, " GMT");
    return {out.bytes.data(), static_cast<std::size_t>(at - out.bytes.data())};
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    DateFields fields;
    // A text that fits a form is settled by it: an impossible date such as 31 Feb returns nothing
    // without trying the other forms.
    if (scanImfFixdate(text, fields)) return toUnixSeconds(fields);
    // A scan that failed midway may have stored some fields, so the next one starts from clean
    // values.
    fields = {};
    if (scanRfc850(text, fields)) return toUnixSeconds(fields);
    fields = {};
    if (scanAsctime(text, fields)) return toUnixSeconds(fields);
    return std::nullopt;
}

}  // namespace quorvane::http
