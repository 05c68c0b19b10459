/*
 * Formats durations as clock text with days and derives whole seconds and remaining time from
 * date-time differences measured in days.
 */
#include "search/progresstext.h"

#include <QLocale>

#include <cmath>

namespace qvx {

namespace {
QString TwoDigits(int64_t v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

int64_t WholeSecondsOfDays(double days) {
    // Rounding to milliseconds first absorbs floating error, and the later division truncates: 1.5
    // s is 1500 ms and gives 1. A negative span counts as its size.
    const double ms = std::round(std::fabs(days) * 86400000.0);
    return static_cast<int64_t>(ms / 1000.0);
}
} // namespace

QString FormatDuration(int64_t seconds) {
    // 90061 s gives 1 day, then 3661 s left, which is 01:01:01, so "1 day 01:01:01".
    const int64_t d = seconds / 86400;
    int64_t rest = seconds % 86400;
    const int64_t h = rest / 3600;
    rest %= 3600;
    const int64_t m = rest / 60;
    const int64_t s = rest % 60;
    const QString clock =
        TwoDigits(h) + QLatin1Char(':') + TwoDigits(m) + QLatin1Char(':') + TwoDigits(s);
    if (d == 0)
        return clock;
    if (d == 1)
        return QStringLiteral("1 day ") + clock;
    return QString::number(d) + QStringLiteral(" days ") + clock;
}

double DaysBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 86400000.0;
}

int64_t WholeSecondsBetween(const QDateTime& from, const QDateTime& to) {
    return WholeSecondsOfDays(DaysBetween(from, to));
}

QString RemainingTimeText(double estimatedTotalDays, double elapsedDays) {
    const double v = estimatedTotalDays - elapsedDays;
    // Half a day left gives 43200 s, shown as 12:00:00; an infinite or NaN estimate shows
    // "Calculating...".
    if (v >= 1.0 || !std::isfinite(v))
        return QStringLiteral("Calculating...");
    return FormatDuration(WholeSecondsOfDays(v));
}

QString DecodeProblemsText(int64_t count) {
    if (count <= 0)
        return {};
    // One problem takes the singular sentence; the leading space joins it to the status text.
    return count == 1 ? QStringLiteral(" 1 picture could not be decoded safely.")
                      : QStringLiteral(" %1 pictures could not be decoded safely.").arg(count);
}

} // namespace qvx
