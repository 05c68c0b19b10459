/*
 * Keeps an INI settings file as a list of lines read once at construction, answers reads by
 * scanning that list, and rewrites the whole file after every write. Reading picks UTF-16 in
 * either byte order or UTF-8 by its byte-order mark and falls back to UTF-8; writing always
 * produces UTF-16 little-endian with a mark and CRLF line ends. Section and key names match
 * without regard to case, and only the first section of a given name is searched or changed.
 */
#include "settings/inifile.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QFile>
#include <QStringDecoder>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvx {

namespace {

// Splits at CR, LF or CRLF, a CRLF counting once: "a\r\n\nb" gives "a", "", "b". A final line
// without a line end is kept, and a trailing line end adds no empty line.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// "[name]" with optional blanks around; returns false for other lines.
bool SectionName(const QString& line, QString* name) {
    // Text after the closing bracket is ignored: "[ Main ] x" names Main.
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

// Splits at the first '=', so values may hold '=': "a=b=c" gives key a, value b=c. A null value
// lets callers take only the key.
bool KeyLine(const QString& line, QString* key, QString* value) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = line.left(eq).trimmed();
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString OneLine(QString value) {
    // A line break would start a new key on the next read.
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

} // namespace

// A missing or unreadable file leaves no lines, so every read returns its default.
TIniFile::TIniFile(const QString& fileName) : fFileName(fileName) {
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly))
        fLines = SplitLines(DecodeText(file.readAll()));
}

QString TIniFile::DecodeText(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The mask drops an odd trailing byte: 7 bytes give the 2-byte mark and 4 decoded bytes.
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(QByteArrayView(bytes).sliced(2, (n - 2) & ~qsizetype(1)));
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(QByteArrayView(bytes).sliced(2, (n - 2) & ~qsizetype(1)));
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(bytes.constData() + 3, n - 3);
    return QString::fromUtf8(bytes);
}

// Each UTF-16 unit is written low byte first, after the FF FE mark; surrogate pairs pass through
// as two units.
QByteArray TIniFile::EncodeText(const QString& text) {
    QByteArray out;
    out.reserve(2 + text.size() * 2);
    out.append(char(0xFF));
    out.append(char(0xFE));
    for (const QChar c : text) {
        const ushort u = c.unicode();
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    return out;
}

// KeyLine fills value for every key line in the section, matching or not, so callers use value
// only when this returns true.
bool TIniFile::FindValue(const QString& section, const QString& key, QString* value) const {
    bool inSection = false;
    QString name;
    QString k;
    for (const QString& line : fLines) {
        if (SectionName(line, &name)) {
            if (inSection)
                return false; // first matching section only, as the profile API does
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && KeyLine(line, &k, value) && SameName(k, key))
            return true;
    }
    return false;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QString value;
    if (!FindValue(section, key, &value))
        return def;
    // Longer values are cut to MaxStringLength characters.
    if (value.size() > MaxStringLength)
        value.truncate(MaxStringLength);
    return value;
}

// Accepts optional blanks and sign, then a "$" or "0x" hex prefix or none, then ASCII digits only;
// anything else, including an empty or prefix-only text, fails.
bool TIniFile::ParseInteger(const QString& text, int32_t* value) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < t.size() && t.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t.at(i) == QLatin1Char('0') &&
               (t.at(i + 1) == QLatin1Char('x') || t.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return false;
    uint64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        const int digit =
            t.at(i).isDigit() && t.at(i).unicode() < 128
                ? t.at(i).unicode() - '0'
                : (base == 16 && t.at(i).unicode() < 128 && isxdigit(t.at(i).unicode())
                       ? (tolower(t.at(i).unicode()) - 'a' + 10)
                       : -1);
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        // Checking after each digit keeps magnitude at most 32 bits, so the next multiply cannot
        // overflow 64 bits.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    int64_t result;
    if (base == 16) {
        // Hex spells the 32-bit pattern: $FFFFFFFF is -1.
        const auto pattern = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        // "-$1" gives -1 and "$80000000" gives INT32_MIN, but "-$80000000" negates INT32_MIN to
        // 2147483648 and fails.
        result = negative ? -static_cast<int64_t>(pattern) : pattern;
        if (result > INT32_MAX || result < INT32_MIN)
            return false;
    } else {
        // Decimal keeps the full range check: "-2147483648" passes, "2147483648" fails.
        result = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (result > INT32_MAX || result < INT32_MIN)
            return false;
    }
    *value = static_cast<int32_t>(result);
    return true;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    QString text;
    int32_t value = 0;
    // An unparsable value gives the default just as a missing key does.
    if (!FindValue(section, key, &text) || !ParseInteger(text, &value))
        return def;
    return value;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any non-zero integer is true, "$10" included; an unparsable value gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString line = key + QLatin1Char('=') + OneLine(value);
    QString name;
    QString k;
    qsizetype sectionStart = -1;
    for (qsizetype i = 0; i < fLines.size(); ++i) {
        if (SectionName(fLines.at(i), &name) && SameName(name, section)) {
            sectionStart = i;
            break;
        }
    }
    if (sectionStart < 0) {
        // A missing section is added at the end of the file with the key as its only entry.
        fLines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        fLines.append(line);
    } else {
        // lastContent tracks the section's last non-blank line, so a new key goes after its last
        // entry and before the blank lines that separate sections.
        qsizetype lastContent = sectionStart;
        qsizetype i = sectionStart + 1;
        bool replaced = false;
        for (; i < fLines.size(); ++i) {
            const QString& current = fLines.at(i);
            if (SectionName(current, &name))
                break;
            if (KeyLine(current, &k, nullptr) && SameName(k, key)) {
                // The key keeps the file's spelling and only the value changes.
                fLines[i] = k + QLatin1Char('=') + OneLine(value);
                replaced = true;
                break;
            }
            if (!current.trimmed().isEmpty())
                lastContent = i;
        }
        if (!replaced)
            fLines.insert(lastContent + 1, line);
    }
    // Every write rewrites the whole file at once, and throws when that fails.
    Commit();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::Commit() {
    QString text;
    qsizetype size = 0;
    for (const QString& l : fLines)
        size += l.size() + 2;
    text.reserve(size);
    for (const QString& l : fLines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    if (!WriteSettingsFile(fFileName, EncodeText(text)))
        throw EIniWriteError(QStringLiteral("Unable to write to %1").arg(fFileName));
}

// Any path stat can reach counts as present; otherwise the new file holds only the UTF-16
// little-endian mark, so later writes and reads agree on its encoding.
bool TIniFile::CreateEmptyIfMissing(const QString& fileName) {
    struct stat st;
    if (::stat(NativePath(fileName).constData(), &st) == 0)
        return true;
    QByteArray bom;
    bom.append(char(0xFF));
    bom.append(char(0xFE));
    return WriteFileAtomically(fileName, bom);
}

} // namespace qvx
