/*
 * Formats the system clock as fixed-width UTC text and checks that a YYYY-MM-DD string names a
 * real day, without locale or time zone playing a part.
 */
#include "JournalTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ruvposd {
namespace {

// The result is filled in the caller's own storage, so concurrent calls share no static buffer as
// they would with gmtime.
std::tm utcParts(std::time_t seconds) {
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    return parts;
}

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table unchecked.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// The number of `count` digits at `from`, or -1 when one of them is not a
// digit.
int digits(const std::string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string utcNow() {
    using namespace std::chrono;
    // One clock reading gives both parts, so they cannot straddle a second: 1500 ms becomes second
    // 1 and ".500".
    const auto sinceEpoch =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::tm parts = utcParts(static_cast<std::time_t>(sinceEpoch / 1000));
    char text[64]; // room for any int the format could be handed
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(sinceEpoch % 1000));
    return text;
}

bool isCalendarDate(const std::string& date) {
    // The length is checked first, which keeps every index below within the text.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
        return false;
    }
    const int year = digits(date, 0, 4);
    const int month = digits(date, 5, 2);
    const int day = digits(date, 8, 2);
    // A -1 from `digits` fails the lower bounds, and the month's range is tested before
    // `daysInMonth` uses it; 2027-02-29 fails because 29 > 28.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

} // namespace ruvposd
