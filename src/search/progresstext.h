#pragma once
// Texts of the progress display: durations and remaining time.

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace qvx {

/// "hh:mm:ss", "1 day hh:mm:ss" or "d days hh:mm:ss".
QString FormatDuration(int64_t seconds);

/// Whole seconds from `from` to `to`: rounded to milliseconds, then cut to seconds.
int64_t WholeSecondsBetween(const QDateTime& from, const QDateTime& to);

/// Durations in days, as date-time differences are.
/// "Calculating..." while the estimate left is a day or more, else its clock text.
QString RemainingTimeText(double estimatedTotalDays, double elapsedDays);

/// " 3 pictures could not be decoded safely." after the final status; empty for none.
QString DecodeProblemsText(int64_t count);

/// Days between two instants, as a date-time difference.
double DaysBetween(const QDateTime& from, const QDateTime& to);

} // namespace qvx
