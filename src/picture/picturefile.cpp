/*
 * Owns one read-only descriptor per picture and lets decoders read it without reopening the path,
 * either through a stdio stream the object keeps or through a QFile on a fresh duplicate. Both
 * readers start at byte 0, because duplicates share one file position and an earlier reader may
 * have moved it. The stored name only supplies the extension.
 */
#include "picture/picturefile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace qvx {

TPictureFile::TPictureFile(int fd, std::string name) : fFd(fd), fName(std::move(name)) {}

TPictureFile::~TPictureFile() {
    if (fStream)
        std::fclose(fStream);
    if (fFd >= 0)
        ::close(fFd);
}

// The path is opened before file is touched, so a failed open leaves file's old descriptor and
// stream as they were; on success both are closed and replaced.
bool TPictureFile::Open(const char* path, TPictureFile& file) {
    if (!path || !*path)
        return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (file.fStream) {
        std::fclose(file.fStream);
        file.fStream = nullptr;
    }
    if (file.fFd >= 0)
        ::close(file.fFd);
    file.fFd = fd;
    file.fName = path;
    return true;
}

std::string TPictureFile::UpperExtension() const {
    return UpperExtensionOf(fName.c_str());
}

// The stream is built once, on a duplicate, so the destructor's fclose and close each release
// their own descriptor. Later calls only rewind it, and a failed rewind returns null but keeps the
// stream.
std::FILE* TPictureFile::Stream() {
    if (!fStream && fFd >= 0) {
        const int copy = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return nullptr;
        fStream = ::fdopen(copy, "rb");
        if (!fStream) {
            ::close(copy);
            return nullptr;
        }
    }
    if (fStream && std::fseek(fStream, 0, SEEK_SET) != 0)
        return nullptr;
    return fStream;
}

bool TPictureFile::OpenQt(QFile& file) const {
    if (fFd < 0)
        return false;
    // The duplicate shares the file position with every other user of the descriptor.
    if (::lseek(fFd, 0, SEEK_SET) != 0)
        return false;
    const int copy = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    if (!file.open(copy, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(copy);
        return false;
    }
    return true;
}

// Only the last path component is searched, so "a.b/c" gives empty and "x.tar.gz" gives ".GZ".
// Only ASCII letters are raised to upper case.
std::string UpperExtensionOf(const char* fileName) {
    if (!fileName)
        return {};
    const char* slash = std::strrchr(fileName, '/');
    const char* base = slash ? slash + 1 : fileName;
    const char* dot = std::strrchr(base, '.');
    std::string ext = dot ? dot : "";
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

} // namespace qvx
