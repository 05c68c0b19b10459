#pragma once
// The picture filter: a file's extension against the enabled types.

#include <QString>
#include <QStringList>

#include <string>

namespace qvx {

/// Text from the last "." after the last "/", dot included, upper-cased with Unicode rules;
/// empty when the name has no dot.
QString UpperExtension(const std::string& path);

/// First equal entry decides; an empty extension never matches.
bool ExtensionMatches(const std::string& path, const QStringList& extensions);

} // namespace qvx
