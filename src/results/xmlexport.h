#pragma once
// The results as an XML document: groups of pictures with path, size and dimensions.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace qvx {

struct TXmlPicture {
    std::string FileName; ///< native path
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t Via = 0;        ///< TMatchVia bits; only the JSON carries them, the XML layout stays
    int32_t Differing = -1; ///< best count within the group (-1: not counted); JSON, CSV
    bool IdenticalFile = false; ///< another member has the same bytes; JSON, CSV
    bool Selected = false;      ///< selected in the window when saved; JSON only
};
using TXmlGroups = std::vector<std::vector<TXmlPicture>>;

/// fileName with its extension set to ".xml" (replaced, or appended when there is none).
std::string XmlOutputPath(const std::string& fileName);

/// The document text (UTF-8). Sizes are read now; -1 for a file that is gone. Invalid UTF-8
/// in a path and characters XML cannot carry become U+FFFD, so the document is always
/// well-formed; every other path reads back from it byte for byte (a carriage return, which
/// parsers would turn into a line feed, is written as "&#13;").
QByteArray ResultsXmlDocument(const TXmlGroups& groups);

/// Writes the document to XmlOutputPath(fileName), replacing an older file atomically; a
/// failed export leaves the older file as it was. False with *error set on failure.
bool SaveResultsXml(const std::string& fileName, const TXmlGroups& groups, QString* error);

} // namespace qvx
