#include "platform/atomicfile.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvx {

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    return WriteFileAtomicallyNative(NativePath(path), bytes, error);
}

namespace {

enum class TTempFile { Made, NotMade };

// The file a symbolic link at path points at (followed a few hops), else path itself.
QByteArray LinkTarget(const QByteArray& path) {
    QByteArray target = path;
    for (int hops = 0; hops < 16; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.constData(), buffer, sizeof(buffer) - 1);
        if (n <= 0)
            break;
        buffer[n] = '\0';
        QByteArray next(buffer, n);
        if (!next.startsWith('/')) {
            const qsizetype slash = target.lastIndexOf('/');
            next = (slash >= 0 ? target.left(slash + 1) : QByteArray()) + next;
        }
        target = next;
    }
    return target;
}

// Temporary file beside target, flushed, renamed over it. *made tells whether the temporary
// file could be created at all.
bool ReplaceAtomically(const QByteArray& target, const QByteArray& bytes, QString* error,
                       TTempFile* made) {
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray("./");
    const QByteArray base = slash >= 0 ? target.mid(slash + 1) : target;
    QByteArray temp = folder + "." + base + ".XXXXXX";
    *made = TTempFile::NotMade;

    auto fail = [&](int fd, bool unlinkTemp) {
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        if (unlinkTemp)
            ::unlink(temp.constData());
        if (error)
            *error = SystemErrorText(saved);
        return false;
    };

    if (const int refused = CreateTempFileHookResult(folder.toStdString()); refused != 0) {
        errno = refused;
        return fail(-1, false);
    }
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(-1, false);
    *made = TTempFile::Made;
    struct stat st;
    mode_t mode;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(fd, true);
    if (!WriteAllBytes(fd, bytes.constData(), static_cast<size_t>(bytes.size())))
        return fail(fd, true);
    if (::fsync(fd) != 0)
        return fail(fd, true);
    if (::close(fd) != 0)
        return fail(-1, true);
    if (::rename(temp.constData(), target.constData()) != 0)
        return fail(-1, true);
    return true;
}

// Overwrites an existing file where it stands: written over from the start, cut to length,
// flushed. Never creates the file.
bool RewriteInPlace(const QByteArray& target, const QByteArray& bytes, QString* error) {
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error)
            *error = SystemErrorText(errno);
        return false;
    }
    bool ok = WriteAllBytes(fd, bytes.constData(), static_cast<size_t>(bytes.size())) &&
              ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok && error)
        *error = SystemErrorText(code);
    return ok;
}

} // namespace

bool WriteFileAtomicallyNative(const QByteArray& nativePath, const QByteArray& bytes,
                               QString* error) {
    TTempFile made;
    return ReplaceAtomically(LinkTarget(nativePath), bytes, error, &made);
}

bool WriteSettingsFile(const QString& path, const QByteArray& bytes, QString* error) {
    const QByteArray target = LinkTarget(NativePath(path));
    TTempFile made;
    if (ReplaceAtomically(target, bytes, error, &made))
        return true;
    // A writable file in a folder that takes no new file (a read-only settings folder) can
    // still be saved, though not atomically.
    return made == TTempFile::NotMade && RewriteInPlace(target, bytes, error);
}

} // namespace qvx
