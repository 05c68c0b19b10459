/*
 * Finds a path's upper-cased extension and tests it against enabled types; entries compare
 * case-sensitively, so an entry only matches when it is already upper-case.
 */
#include "discovery/extensions.h"

namespace qvx {

QString UpperExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot inside a folder name, as in "a.b/c", gives no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return QString::fromUtf8(path.data() + dot, static_cast<qsizetype>(path.size() - dot))
        .toUpper();
}

bool ExtensionMatches(const std::string& path, const QStringList& extensions) {
    const QString ext = UpperExtension(path);
    if (ext.isEmpty())
        return false;
    for (const QString& entry : extensions) {
        if (entry == ext)
            return true;
    }
    return false;
}

} // namespace qvx
