/*
 * Answers file-system questions about native byte paths with lstat and stat, reads and writes
 * whole files through raw descriptors, splits paths at '/', and turns paths and errno values into
 * Qt text. The lstat-based queries describe a link itself, while PathResolves and DirectoryExists
 * follow links. Two test hooks live in function-local statics; when no hook is set, each reports
 * 0.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>

#include <QString>
#include <QStringDecoder>

#include <sys/stat.h>

#include <ctime>
#include <utility>

namespace qvx {

namespace {
TOpenDirHook& Hook() {
    static TOpenDirHook hook;
    return hook;
}
TCreateTempFileHook& TempHook() {
    static TCreateTempFileHook hook;
    return hook;
}
} // namespace

int64_t FileSizeByName(const std::string& path) {
    struct stat st;
    // An empty path is refused before any system call, and lstat gives a symbolic link's own size
    // rather than its target's.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {
// Days from 1 January 1970 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls last, and era with year-of-era keeps the
    // division right before year 0. Example: 1970-01-01 becomes year 1969, era 4, year-of-era 369,
    // day-of-year 306, so 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
} // namespace

std::optional<double> FileTimeByName(const std::string& path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    struct tm local;
    if (::localtime_r(&st.st_mtim.tv_sec, &local) == nullptr)
        return std::nullopt;
    // Subtracting the days to 30 December 1899, which is -25569, rebases the count, so midnight on
    // 1 January 1970 yields 25569.
    const int64_t days =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) -
        DaysFromCivil(1899, 12, 30);
    const int64_t ms = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000LL +
                       st.st_mtim.tv_nsec / 1000000;
    // The time of day becomes a fraction of 86,400,000 ms: 06:00:00.500 adds 21600500 / 86400000,
    // about 0.25001. Nanoseconds are truncated to whole milliseconds.
    return static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool ReadAllBytes(const std::string& path, std::string& bytes, size_t limit) {
    bytes.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked before each append, so at most one buffer beyond it is held, and
        // success needs end of file with the size within the limit. Example: limit 10 and a
        // 20-byte file read 20 bytes, then end of file fails the size test. On failure bytes may
        // keep partial data.
        if (n <= 0 || bytes.size() > limit) {
            ::close(fd);
            return n == 0 && bytes.size() <= limit;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAllBytes(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

QString SystemErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool PathResolves(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetOpenDirHook(TOpenDirHook hook) {
    Hook() = std::move(hook);
}

int OpenDirHookResult(const std::string& path) {
    return Hook() ? Hook()(path) : 0;
}

void SetCreateTempFileHook(TCreateTempFileHook hook) {
    TempHook() = std::move(hook);
}

int CreateTempFileHookResult(const std::string& folder) {
    return TempHook() ? TempHook()(folder) : 0;
}

std::string LastPathComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentFolder(const std::string& path) {
    // Examples: "/a" gives "/", "a/b" gives "a", "name" gives ".", and "a/b/" gives "a/b".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

QString PathForPeople(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

bool IsValidUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decode is lazy: only turning it into a string runs it.
    const QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

} // namespace qvx
