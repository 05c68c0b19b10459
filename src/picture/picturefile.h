#pragma once
/// One picture file, opened once. Decoders read it through its descriptor only, so a sandboxed
/// decoder that may not open files still reads it; the name tells the extension and nothing
/// else.

#include <cstdio>
#include <string>

class QFile;

namespace qvx {

class TPictureFile {
public:
    /// Takes ownership of fd (closed with the object); name is the native path it came from.
    TPictureFile(int fd, std::string name);
    ~TPictureFile();
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    /// Opens path read-only (any bytes but NUL); false leaves file closed.
    static bool Open(const char* path, TPictureFile& file);
    TPictureFile() = default;

    bool IsOpen() const { return fFd >= 0; }
    int Fd() const { return fFd; }
    const char* Name() const { return fName.c_str(); }
    /// ".JPG" and so on, upper case; empty without one.
    std::string UpperExtension() const;

    /// A buffered stream on the file, at its first byte; owned by this object. Null on failure.
    std::FILE* Stream();
    /// Opens file on a duplicate of the descriptor, at the first byte.
    bool OpenQt(QFile& file) const;

private:
    int fFd = -1;
    std::string fName;
    std::FILE* fStream = nullptr;
};

/// ".JPG" and so on, upper case, of a native path; empty without one.
std::string UpperExtensionOf(const char* fileName);

} // namespace qvx
