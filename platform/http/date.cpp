#include "platform/http/date.h"

#include <array>
#include <charconv>

namespace platform::http {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step fails (returns false) on a mismatch.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    bool Literal(std::string_view literal) {
        if (!rest_.starts_with(literal)) return false;
        rest_.remove_prefix(literal.size());
        return true;
    }

    template <size_t N>
    bool Name(const std::array<std::string_view, N>& names, int& index) {
        for (size_t i = 0; i < N; ++i) {
            if (Literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // Exactly `digits` decimal digits.
    bool Number(size_t digits, int& value) {
        if (rest_.size() < digits) return false;
        for (size_t i = 0; i < digits; ++i)
            if (rest_[i] < '0' || rest_[i] > '9') return false;
        std::from_chars(rest_.data(), rest_.data() + digits, value);
        rest_.remove_prefix(digits);
        return true;
    }

    // "HH:MM:SS".
    bool Clock(int& hour, int& minute, int& second) {
        return Number(2, hour) && Literal(":") && Number(2, minute) && Literal(":") && Number(2, second);
    }

    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// A valid date and time that SystemTime can hold (its nanosecond count
// spans the years 1678 to 2262).
std::optional<SystemTime> Compose(int year, int month, int day, int hour, int minute, int second) {
    constexpr auto kEarliest = ceil<seconds>(SystemTime::min());
    constexpr auto kLatest = floor<seconds>(SystemTime::max());
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    if (time < kEarliest || time > kLatest) return std::nullopt;
    return SystemTime(time);
}

// A two-digit year more than 50 years in the future is the most recent past
// year with the same last two digits.
int ExpandTwoDigitYear(int twoDigits) {
    int current = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
    int year = current - current % 100 + twoDigits;
    if (year > current + 50) year -= 100;
    return year;
}

// "<weekday>, DD<sep>Mon<sep>YEAR HH:MM:SS GMT": IMF-fixdate has short day
// names, " " and four-digit years ("Sun, 06 Nov 1994 08:49:37 GMT"); RFC 850
// long names, "-" and two-digit years ("Sunday, 06-Nov-94 08:49:37 GMT").
std::optional<SystemTime> ParseGmtForm(std::string_view text, const std::array<std::string_view, 7>& dayNames,
                                       std::string_view separator, size_t yearDigits) {
    Scanner s(text);
    int weekday, day, month, year, hour, minute, second;
    if (!(s.Name(dayNames, weekday) && s.Literal(", ") && s.Number(2, day) && s.Literal(separator) &&
          s.Name(kMonths, month) && s.Literal(separator) && s.Number(yearDigits, year) && s.Literal(" ") &&
          s.Clock(hour, minute, second) && s.Literal(" GMT") && s.AtEnd()))
        return std::nullopt;
    if (yearDigits == 2) year = ExpandTwoDigitYear(year);
    return Compose(year, month + 1, day, hour, minute, second);
}

// "Sun Nov  6 08:49:37 1994" (the day is space-padded or two digits).
std::optional<SystemTime> ParseAsctime(std::string_view text) {
    Scanner s(text);
    int weekday, day, month, year, hour, minute, second;
    if (!(s.Name(kShortDays, weekday) && s.Literal(" ") && s.Name(kMonths, month) && s.Literal(" ")))
        return std::nullopt;
    if (!(s.Literal(" ") ? s.Number(1, day) : s.Number(2, day))) return std::nullopt;
    if (s.Literal(" ") && s.Clock(hour, minute, second) && s.Literal(" ") && s.Number(4, year) && s.AtEnd())
        return Compose(year, month + 1, day, hour, minute, second);
    return std::nullopt;
}

}  // namespace

std::string FormatHttpDate(SystemTime time) {
    auto day = floor<days>(time);
    year_month_day date(day);
    hh_mm_ss clock(floor<seconds>(time - day));
    // Written by hand: formatting through printf cost more than the rest of
    // a small file's answer. SystemTime's years (1678 to 2262) have four digits.
    std::string text = "Sun, 00 Jan 0000 00:00:00 GMT";
    auto put = [&text](size_t at, unsigned value, size_t digits) {
        for (size_t i = at + digits; i > at; value /= 10) text[--i] = static_cast<char>('0' + value % 10);
    };
    text.replace(0, 3, kShortDays[weekday(day).c_encoding()]);
    put(5, static_cast<unsigned>(date.day()), 2);
    text.replace(8, 3, kMonths[static_cast<unsigned>(date.month()) - 1]);
    put(12, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    put(17, static_cast<unsigned>(clock.hours().count()), 2);
    put(20, static_cast<unsigned>(clock.minutes().count()), 2);
    put(23, static_cast<unsigned>(clock.seconds().count()), 2);
    return text;
}

std::optional<SystemTime> ParseHttpDate(std::string_view text) {
    if (auto time = ParseGmtForm(text, kShortDays, " ", 4)) return time;
    if (auto time = ParseGmtForm(text, kLongDays, "-", 2)) return time;
    return ParseAsctime(text);
}

}  // namespace platform::http
