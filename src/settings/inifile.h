#pragma once
/// INI file access with the semantics of the classic profile API.
///
/// - Files are written as UTF-16 LE with a byte-order mark and CR LF line ends; a file without
///   a BOM (edited by hand) is read as UTF-8, a UTF-16 BE or UTF-8 BOM is honoured.
/// - Section and key names match without regard to letter case; blanks around names and
///   values are ignored when reading.
/// - A written key replaces its value where it stands, a new key goes to the end of its
///   section, a new section to the end of the file. Nothing is ever deleted.
/// - Reads never fail: a missing key or unreadable value yields the caller's default.
/// - Every write replaces the whole file atomically (temporary file in the same folder,
///   flushed, renamed over the target, following a symbolic link and keeping permissions).
///   Only when no temporary file can be made in the folder is an existing file rewritten in
///   place (see WriteSettingsFile). A write that cannot be stored throws
///   EIniWriteError("Unable to write to <path>").
///
/// One object serves one load or save operation: it reads the file when constructed.

#include "platform/atomicfile.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace qvx {

class EIniWriteError : public std::runtime_error {
public:
    explicit EIniWriteError(const QString& message)
        : std::runtime_error(message.toStdString()), fMessage(message) {}
    const QString& Message() const { return fMessage; }

private:
    QString fMessage;
};

class TIniFile {
public:
    /// Longest string a read returns, in UTF-16 code units.
    static constexpr int MaxStringLength = 2047;

    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return fFileName; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

    /// Integer text as the profile API reads it: optional sign, decimal or "0x"/"$" hex.
    static bool ParseInteger(const QString& text, int32_t* value);
    /// Decodes file bytes: BOM-aware, UTF-8 without a BOM.
    static QString DecodeText(const QByteArray& bytes);
    /// UTF-16 LE with BOM.
    static QByteArray EncodeText(const QString& text);

    /// Creates the file holding only the UTF-16 LE byte-order mark when it does not exist.
    /// Returns false when it could not be created.
    static bool CreateEmptyIfMissing(const QString& fileName);

private:
    bool FindValue(const QString& section, const QString& key, QString* value) const;
    void Commit();

    QString fFileName;
    QStringList fLines;
};

} // namespace qvx
