/*
 * Turns durations, time spans and byte counts into the texts the progress display shows. A span
 * between two QDateTime values is measured in fractional days and reduced to whole seconds. A
 * duration prints as hh:mm:ss, with a day prefix once it reaches 24 hours. The remaining-time text
 * falls back to a placeholder when the estimate is not finite or is a day or more. Byte sizes
 * scale by powers of 1024, rounded to at most four significant digits.
 */
#include "app/progresstext.h"

#include <QLocale>

#include <cmath>

namespace qvx {

namespace {
QString TwoDigits(int64_t v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

int64_t WholeSecondsOfDays(double days) {
    // The value is rounded to the nearest millisecond first and then truncated to seconds. The
    // sign is dropped, so a negative span counts like its positive. Example: 0.5 days gives
    // 43200000 ms, which is 43200 s.
    const double ms = std::round(std::fabs(days) * 86400000.0);
    return static_cast<int64_t>(ms / 1000.0);
}
} // namespace

QString FormatDuration(int64_t seconds) {
    // Example: 90061 seconds gives d=1, h=1, m=1, s=1, printed as "1 day 01:01:01".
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
    // A NaN or infinite difference, such as one that comes from 0/0, shows the placeholder instead
    // of a clock.
    if (v >= 1.0 || !std::isfinite(v))
        return QStringLiteral("Calculating...");
    return FormatDuration(WholeSecondsOfDays(v));
}

QString FormatByteSize(int64_t bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Byte");
    static const char* names[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    // Smallest k in 2..9 with bytes < 1024^k; beyond 1024^9 the value stays in YB.
    int k = 2;
    long double limit = 1024.0L * 1024.0L;
    // Example: for 1536000 bytes, 1536000 >= 1048576, so k becomes 3. The loop then stops, the
    // divisor is 1024^2 and the value is about 1.46 in MB.
    while (k < 9 && static_cast<long double>(bytes) >= limit) {
        ++k;
        limit *= 1024.0L;
    }
    const long double divisor = std::pow(1024.0L, k - 1);
    const double value = static_cast<double>(static_cast<long double>(bytes) / divisor);
    // At most four significant digits and at most two decimals, whichever keeps fewer.
    const int integerDigits =
        value >= 1.0 ? static_cast<int>(std::floor(std::log10(value))) + 1 : 1;
    const int decimals = std::max(0, std::min(2, 4 - integerDigits));
    const double scale = std::pow(10.0, decimals);
    // Example: 1.4648 has one integer digit, so 2 decimals give 1.46. 123.456 keeps 1 decimal,
    // giving 123.5, which prints with two places as 123.50 in the locale's decimal separator.
    const double rounded = std::round(value * scale) / scale;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(rounded, 'f', 2) + QString::fromLatin1(names[k - 2]);
}

} // namespace qvx
