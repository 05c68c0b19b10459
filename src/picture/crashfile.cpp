/*
 * Keeps a debug-mode crash file that records picture paths as UTF-16 LE lines, and reads its first
 * line back either as display text or as the original byte path. DecodeBytes turns valid UTF-8
 * into UTF-16 and each other byte into one escape unit U+DC80..U+DCFF. EncodeBytes reverses that
 * exactly, while DisplayText shows every unpaired surrogate, escapes included, as U+FFFD.
 * ReadFirstLine chooses the decoding from the file's byte-order mark, so both readers share one
 * parse, and AppendDebugCrashFile writes the mark only into an empty file.
 */
#include "picture/crashfile.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvx {

namespace {

// --- Crash file text -------------------------------------------------------------------------
// Paths are bytes; the crash file is UTF-16. Bytes that are not part of valid UTF-8 travel as
// lone surrogates U+DC80..U+DCFF, so a path that is not valid UTF-8 still reads back exactly.

void AppendUnit(std::u16string& out, char32_t c) {
    // A code point above the BMP becomes a surrogate pair: for U+1F600, c - 0x10000 = 0xF600, so
    // the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

std::u16string DecodeBytes(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // length stays 0 for a stray continuation byte or a lead of 0xF8 and above, so that byte
        // is escaped on its own.
        size_t length = 0;
        char32_t c = 0, minimum = 0;
        if ((lead & 0xE0) == 0xC0)
            length = 2, c = lead & 0x1F, minimum = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, c = lead & 0x0F, minimum = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, c = lead & 0x07, minimum = 0x10000;
        // A sequence that runs past the end is invalid; only its lead byte is escaped, and the
        // bytes after it are decoded afresh.
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms (below minimum), values above U+10FFFF and encoded surrogates are
        // rejected, so decoded text never holds an escape unit. For example, C0 80 gives c = 0 <
        // 0x80 and becomes U+DCC0 then U+DC80.
        valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (valid) {
            AppendUnit(out, c);
            i += length;
        } else {
            // lead is at least 0x80 here, so the escape always falls in U+DC80..U+DCFF.
            out.push_back(static_cast<char16_t>(0xDC00 + lead));
            ++i;
        }
    }
    return out;
}

// Inverse of DecodeBytes for one code point; EncodeBytes passes at most U+10FFFF, which fits the
// four-byte form.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

std::string EncodeBytes(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate directly followed by a low one is rejoined into its code point and
        // written as UTF-8.
        if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00));
        } else if (IsHigh(u) || IsLow(u)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

QString DisplayText(const std::u16string& text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
            out.append(QChar(u));
            out.append(QChar(text[++i]));
        } else if (IsHigh(u) || IsLow(u)) {
            out.append(QChar(0xFFFD));
        } else {
            out.append(QChar(u));
        }
    }
    return out;
}

// The first line as UTF-16 code units with escaped bytes; empty when unreadable.
std::u16string ReadFirstLine(const std::string& crashFile) {
    if (crashFile.empty())
        return {};
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const int fd = ::open(crashFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes;
    char buffer[16384];
    // A path is short; a runaway file is not read to its end.
    while (bytes.size() < (1u << 20)) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // An interrupted read is retried; any other error or the end of the file ends the loop
        // with what was read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::u16string line;
    // FF FE means little-endian and FE FF big-endian; a trailing odd byte is dropped by the i + 1
    // < size test.
    if (bytes.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char16_t u = little ? char16_t(byte(i) | (byte(i + 1) << 8))
                                      : char16_t((byte(i) << 8) | byte(i + 1));
            if (u == u'\r' || u == u'\n')
                break;
            line.push_back(u);
        }
        return line;
    }
    size_t start = 0;
    // A UTF-8 mark is skipped; a file without a mark is read as UTF-8.
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        start = 3;
    // The line ends at the first CR or LF; with neither, the rest of the file is the line.
    const size_t end = bytes.find_first_of("\r\n", start);
    return DecodeBytes(
        bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

} // namespace

void DeleteCrashFile(const std::string& crashFile) {
    // The result of unlink is ignored, so a missing file is not an error.
    if (!crashFile.empty())
        (void)::unlink(crashFile.c_str());
}

void AppendDebugCrashFile(const std::string& crashFile, const std::string& picturePath) {
    if (crashFile.empty())
        return;
    try {
        const int fd = ::open(crashFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        struct stat st {};
        std::string bytes;
        // The mark is written only when fstat reports an empty file, so later appends add lines
        // without a second mark; if fstat fails, no mark is written.
        if (::fstat(fd, &st) == 0 && st.st_size == 0)
            bytes = "\xFF\xFE";
        std::u16string text = DecodeBytes(picturePath);
        text += u"\r\n";
        // Each unit is written low byte first, e.g. U+DCC0 becomes C0 DC.
        for (const char16_t u : text) {
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        (void)WriteAllBytes(fd, bytes.data(), bytes.size());
        ::close(fd);
    } catch (...) {
        // The crash file is a courtesy; the load goes on without it.
    }
}

QString ReadDebugCrashFirstLine(const std::string& crashFile) {
    return DisplayText(ReadFirstLine(crashFile));
}

std::string ReadDebugCrashFirstPath(const std::string& crashFile) {
    return EncodeBytes(ReadFirstLine(crashFile));
}

} // namespace qvx
