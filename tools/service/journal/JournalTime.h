// The journal's times: UTC, ISO-8601 with milliseconds, which sort as text.
#ifndef RUVPOSD_JOURNAL_TIME_H
#define RUVPOSD_JOURNAL_TIME_H

#include <string>

namespace ruvposd {

// Now, as "2027-01-02T05:00:00.123Z".
std::string utcNow();
// Whether `date` is a day of the calendar written YYYY-MM-DD.
bool isCalendarDate(const std::string& date);

} // namespace ruvposd

#endif
