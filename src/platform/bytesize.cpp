#include "platform/bytesize.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qvx {

QString FormatByteSize(int64_t bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Byte");
    static const char* names[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    // Smallest k in 2..9 with bytes < 1024^k; beyond 1024^9 the value stays in YB.
    int k = 2;
    long double limit = 1024.0L * 1024.0L;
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
    const double rounded = std::round(value * scale) / scale;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(rounded, 'f', 2) + QString::fromLatin1(names[k - 2]);
}

} // namespace qvx
