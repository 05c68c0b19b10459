#include "results/filedata.h"

namespace qvx {

namespace {

QString Decode(std::string_view bytes) {
    // fromUtf8 maps every invalid sequence to U+FFFD, so a name that is not UTF-8 still shows.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QString FileNamePart(std::string_view path) {
    const auto slash = path.rfind('/');
    return Decode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

QString FolderPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? QString() : Decode(path.substr(0, slash + 1));
}

QString TFileData::DisplayName() const {
    return FileNamePart(FileName);
}

QString TFileData::DisplayFolder() const {
    return FolderPart(FileName);
}

} // namespace qvx
