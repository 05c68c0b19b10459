#include "platform/fileops.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvx {

namespace {

TFileStepHook& Hook() {
    static TFileStepHook hook;
    return hook;
}

// True, with errno set, when the test hook makes this step fail.
bool Injected(TFileStep step, const std::string& path) {
    if (!Hook())
        return false;
    const int err = Hook()(step, path);
    if (err == 0)
        return false;
    errno = err;
    return true;
}

class TFd {
public:
    explicit TFd(int fd) : fFd(fd) {}
    ~TFd() {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fFd; }
    /// Closes now and reports what close says (a late write error on some file systems).
    bool Close() {
        const int fd = fFd;
        fFd = -1;
        return ::close(fd) == 0;
    }

private:
    int fFd;
};

TMoveResult Failed(const std::string& source, const std::string& target, int err) {
    TMoveResult r;
    r.TargetExists = err == EEXIST;
    r.Error = r.TargetExists
                  ? QStringLiteral("Could not move %1: %2 already exists.")
                        .arg(PathForPeople(source), PathForPeople(target))
                  : QStringLiteral("Could not move %1 to %2: %3.")
                        .arg(PathForPeople(source), PathForPeople(target), SystemErrorText(err));
    return r;
}

TMoveResult Moved(const std::string& target) {
    TMoveResult r;
    r.Ok = true;
    r.Target = target;
    return r;
}

bool NoReplaceUnsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    return !Injected(TFileStep::Rename, from) &&
           ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Link(const std::string& from, const std::string& to) {
    return !Injected(TFileStep::Link, from) && ::link(from.c_str(), to.c_str()) == 0;
}

bool WriteAll(int fd, const std::string& path, const char* data, size_t size) {
    while (size > 0) {
        if (Injected(TFileStep::Write, path))
            return false;
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Flushes a folder so a new name in it survives a crash before the old one is removed.
bool SyncFolder(const std::string& folder) {
    if (Injected(TFileStep::Fsync, folder))
        return false;
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    // Some file systems cannot flush a folder at all; that is no reason to give up the move.
    return ::fsync(fd.Get()) == 0 || errno == EINVAL;
}

TMoveResult ChangedMeanwhile(const std::string& source) {
    TMoveResult r;
    r.Error = QStringLiteral("%1 changed while it was being moved; it was left in place.")
                  .arg(PathForPeople(source));
    return r;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What the name must still lead to before it is removed: the very file that was copied,
// unchanged, or (for a hard link) the file the new name leads to.
struct TExpected {
    struct stat State;
    bool InodeOnly; ///< a hard link shares the file: only its identity counts
};

bool StillExpected(const struct stat& now, const TExpected& expected) {
    const struct stat& was = expected.State;
    if (now.st_dev != was.st_dev || now.st_ino != was.st_ino)
        return false;
    return expected.InodeOnly ||
           (now.st_size == was.st_size && SameTime(now.st_mtim, was.st_mtim) &&
            SameTime(now.st_ctim, was.st_ctim));
}

// The new name is in place; the source goes last, and only while its name still leads to what
// was moved: a file rewritten or replaced meanwhile (an editor saving, a sync client) keeps its
// name and the copy goes instead. When the source cannot go, the copy goes too, so the move as
// a whole did not happen.
TMoveResult RemoveSource(const std::string& source, const std::string& target,
                         const TExpected& expected) {
    if (!SyncFolder(ParentFolder(target)) || Injected(TFileStep::Unlink, source)) {
        const int err = errno;
        ::unlink(target.c_str());
        return Failed(source, target, err);
    }
    struct stat now {};
    if (::lstat(source.c_str(), &now) != 0) {
        // Someone else took the source away meanwhile: the new name holds the only copy left.
        if (errno == ENOENT)
            return Moved(target);
        const int err = errno;
        ::unlink(target.c_str());
        return Failed(source, target, err);
    }
    if (!StillExpected(now, expected)) {
        ::unlink(target.c_str());
        return ChangedMeanwhile(source);
    }
    if (::unlink(source.c_str()) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return Failed(source, target, err);
    }
    return Moved(target);
}

TMoveResult CopyAcross(const std::string& source, const std::string& target) {
    if (Injected(TFileStep::Open, source))
        return Failed(source, target, errno);
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0)
        return Failed(source, target, errno);
    if (!S_ISREG(st.st_mode)) {
        TMoveResult r;
        r.Error = QStringLiteral("Could not move %1 to another drive: it is not a regular file.")
                      .arg(PathForPeople(source));
        return r;
    }

    std::string temp = ParentFolder(target) + "/.quorvex-move-XXXXXX";
    if (Injected(TFileStep::Open, temp))
        return Failed(source, target, errno);
    TFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.Get() < 0)
        return Failed(source, target, errno);

    auto fail = [&] {
        const int err = errno;
        ::unlink(temp.c_str());
        return Failed(source, target, err);
    };

    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (Injected(TFileStep::Read, source))
            return fail();
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        if (n == 0)
            break;
        if (!WriteAll(out.Get(), temp, buffer.data(), static_cast<size_t>(n)))
            return fail();
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (Injected(TFileStep::Chmod, temp) || ::fchmod(out.Get(), st.st_mode & 07777) != 0)
        return fail();
    if (Injected(TFileStep::Utimens, temp) || ::futimens(out.Get(), times) != 0)
        return fail();
    if (Injected(TFileStep::Fsync, temp) || ::fsync(out.Get()) != 0)
        return fail();
    if (!out.Close())
        return fail();

    if (!RenameNoReplace(temp, target)) {
        if (!NoReplaceUnsupported(errno) || !Link(temp, target))
            return fail();
        ::unlink(temp.c_str());
    }
    return RemoveSource(source, target, {st, false});
}

} // namespace

void SetFileStepHook(TFileStepHook hook) {
    Hook() = std::move(hook);
}

TMoveResult MoveFileNoReplace(const std::string& source, const std::string& target) {
    if (RenameNoReplace(source, target))
        return Moved(target);
    int err = errno;
    if (NoReplaceUnsupported(err)) {
        // A hard link never replaces either, and where there is none, a copy will do.
        if (Link(source, target)) {
            TExpected linked{{}, true};
            if (::lstat(target.c_str(), &linked.State) != 0) {
                const int statErr = errno;
                ::unlink(target.c_str());
                return Failed(source, target, statErr);
            }
            return RemoveSource(source, target, linked);
        }
        err = errno;
        if (err != EXDEV && err != EPERM && !NoReplaceUnsupported(err))
            return Failed(source, target, err);
        err = EXDEV;
    }
    if (err != EXDEV)
        return Failed(source, target, err);
    return CopyAcross(source, target);
}

bool DeletePermanently(const std::string& path, QString* error) {
    if (!Injected(TFileStep::Unlink, path) && ::unlink(path.c_str()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("Could not delete %1: %2.")
                     .arg(PathForPeople(path), SystemErrorText(errno));
    return false;
}

} // namespace qvx
