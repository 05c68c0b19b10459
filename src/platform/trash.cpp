// GIO first: its headers use "signals" as a name, which Qt's headers define as a macro.
#include <gio/gio.h>

#include "platform/trash.h"

#include "platform/fileops.h"
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qvx {

namespace {

// Joins with a single slash: the root folder "/" and "a.jpg" give "/a.jpg" rather than "//a.jpg".
std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// GIO's name for the n-th record of one base name: photo.jpg, photo.2.jpg, photo.3.jpg, ...
std::string TrashName(const std::string& base, int n) {
    // The number goes before the first dot, so "photo.tar.gz" with n 3 becomes "photo.3.tar.gz". A
    // name without a dot gets it appended, as "notes.2".
    if (n == 1)
        return base;
    const size_t dot = base.find('.');
    if (dot == std::string::npos)
        return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

std::string InfoFileOf(const std::string& trashDir, const std::string& name) {
    return trashDir + "/info/" + name + ".trashinfo";
}

// Top folder of the file system holding folder: the last parent on the same device.
std::string MountTop(const std::string& folder) {
    // Climbs until a parent cannot be stat'ed or lies on another device (st_dev differs). The last
    // folder still on folder's device is the top. The result is empty when folder itself cannot be
    // stat'ed, and CandidateTrashDirs then skips it.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return {};
    std::string top = folder;
    while (top != "/") {
        const std::string parent = ParentFolder(top);
        struct stat up;
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        top = parent;
    }
    return top;
}

// Resolves symbolic links in the folder, so a linked folder on another volume still finds that
// volume's top. Empty on any failure.
std::string RealFolder(const std::string& folder) {
    char buffer[PATH_MAX];
    return ::realpath(folder.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Every trash GIO may have used for a file in folder.
std::vector<std::string> CandidateTrashDirs(const std::string& folder) {
    // The home trash comes first. The per-volume forms for the folder as given and for its
    // resolved form follow, each added once. Example: uid 1000 under a volume mounted at /media/x
    // adds /media/x/.Trash/1000 and /media/x/.Trash-1000.
    std::vector<std::string> dirs = {Join(g_get_user_data_dir(), "Trash")};
    const std::string uid = std::to_string(::getuid());
    for (const std::string& f : {folder, RealFolder(folder)}) {
        const std::string top = f.empty() ? std::string() : MountTop(f);
        if (top.empty())
            continue;
        for (const std::string& dir : {Join(top, ".Trash/" + uid), Join(top, ".Trash-" + uid)})
            if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
                dirs.push_back(dir);
    }
    return dirs;
}

// The first record number not yet taken in a trash: GIO takes the first free one.
int FirstFreeNumber(const std::string& trashDir, const std::string& base) {
    // Only info files are checked: with photo.jpg and photo.2.jpg records present the result is 3.
    // It must run before trashing, because afterwards the number just taken is occupied.
    int n = 1;
    while (FileExists(InfoFileOf(trashDir, TrashName(base, n))))
        ++n;
    return n;
}

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow, so "%20" gives a space. A lone or
        // malformed '%' is copied as it stands. The output is never empty for non-empty input.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Takes the first line beginning "key=", after stripping a trailing carriage return. Empty when
// the file cannot be opened or has no such line, so an empty value and a missing key look alike.
std::string InfoValue(const std::string& infoFile, const std::string& key) {
    std::ifstream in(infoFile, std::ios::binary);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return {};
}

// A record counts only while its files/ entry still exists and its decoded Path equals one of
// forms. The path as given and the path with its folder resolved both match.
bool IsRecordOf(const std::string& trashDir, const std::string& name,
                const std::vector<std::string>& forms) {
    if (!FileExists(trashDir + "/files/" + name))
        return false;
    const std::string original = TrashInfoOriginalPath(InfoFileOf(trashDir, name));
    return std::find(forms.begin(), forms.end(), original) != forms.end();
}

// When the record is not under the name GIO was expected to take, any record of the file
// will do; the latest one is the one just written.
bool FindAnyRecord(const std::vector<std::string>& trashDirs, const std::vector<std::string>& forms,
                   TTrashResult& r) {
    // Dates are compared as plain strings, not parsed.
    std::string latest;
    for (const auto& dir : trashDirs) {
        DIR* d = ::opendir((dir + "/info").c_str());
        if (!d)
            continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string file = e->d_name;
            const std::string suffix = ".trashinfo";
            // Only names longer than ".trashinfo" and ending in it pass. "." and ".." and a bare
            // ".trashinfo" drop out here.
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string name = file.substr(0, file.size() - suffix.size());
            if (!IsRecordOf(dir, name, forms))
                continue;
            const std::string date = InfoValue(InfoFileOf(dir, name), "DeletionDate");
            // The first matching record is always taken, even with an empty date. After that only
            // a strictly greater date replaces it, so equal dates keep the record met first.
            if (r.InfoFile.empty() || date > latest) {
                latest = date;
                r.TrashedFile = dir + "/files/" + name;
                r.InfoFile = InfoFileOf(dir, name);
            }
        }
        ::closedir(d);
    }
    return !r.InfoFile.empty();
}

} // namespace

// An empty value (no Path line, or an unreadable file) returns empty. Decoding a non-empty value
// never yields an empty string, so path[0] below exists.
std::string TrashInfoOriginalPath(const std::string& infoFile) {
    const std::string value = InfoValue(infoFile, "Path");
    if (value.empty())
        return {};
    std::string path = PercentDecoded(value);
    if (path[0] != '/') {
        // Relative to the folder that holds the trash ($topdir/.Trash-$uid, $topdir/.Trash/$uid,
        // or the data folder for the home trash).
        const std::string trash = ParentFolder(ParentFolder(infoFile));
        std::string top = ParentFolder(trash);
        if (LastPathComponent(top) == ".Trash")
            top = ParentFolder(top);
        path = Join(top, path);
    }
    // lexically_normal removes "." and ".." segments and doubled slashes without touching the
    // disk, so the path compares as text with the forms MoveToTrash builds.
    return std::filesystem::path(path).lexically_normal().native();
}

namespace {
TTrashHook gTrashHook;
} // namespace

void SetTrashHook(TTrashHook hook) {
    gTrashHook = std::move(hook);
}

TTrashResult MoveToTrash(const std::string& path) {
    // A hook returning nullopt for a path lets that path go to the real trash.
    if (gTrashHook) {
        if (std::optional<TTrashResult> result = gTrashHook(path))
            return *result;
    }
    TTrashResult r;
    // GIO's absolute form of path becomes OriginalPath; when it gives none, the path as passed is
    // kept.
    GFile* file = g_file_new_for_path(path.c_str());
    char* canonical = g_file_get_path(file);
    r.OriginalPath = canonical ? canonical : path;
    g_free(canonical);

    const std::string folder = ParentFolder(r.OriginalPath);
    const std::string base = LastPathComponent(r.OriginalPath);
    // Both the path and, when the folder resolves elsewhere, the same name in the real folder are
    // accepted as the record's Path.
    std::vector<std::string> forms = {r.OriginalPath};
    if (const std::string real = RealFolder(folder); !real.empty() && real != folder)
        forms.push_back(Join(real, base));
    const std::vector<std::string> trashDirs = CandidateTrashDirs(folder);
    // One expected number per candidate trash, taken before g_file_trash, since afterwards GIO's
    // choice is already occupied.
    std::vector<int> expected;
    for (const auto& dir : trashDirs)
        expected.push_back(FirstFreeNumber(dir, base));

    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!trashed) {
        // Not-supported maps to CannotTrash and not-found to Missing. Every other error is Failed.
        r.Status =
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ? TTrashStatus::CannotTrash
            : g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)   ? TTrashStatus::Missing
                                                                         : TTrashStatus::Failed;
        r.Error = QStringLiteral("Could not move %1 to the trash: %2")
                      .arg(PathForPeople(path), QString::fromUtf8(error ? error->message : ""));
        g_clear_error(&error);
        return r;
    }
    r.Status = TTrashStatus::Trashed;
    // Each trash's expected name is checked first, in candidate order. The directory scan runs
    // only when none matches. If the scan finds nothing too, the status stays Trashed with empty
    // TrashedFile and InfoFile.
    for (size_t i = 0; i < trashDirs.size(); ++i) {
        const std::string name = TrashName(base, expected[i]);
        if (IsRecordOf(trashDirs[i], name, forms)) {
            r.TrashedFile = trashDirs[i] + "/files/" + name;
            r.InfoFile = InfoFileOf(trashDirs[i], name);
            return r;
        }
    }
    FindAnyRecord(trashDirs, forms, r);
    return r;
}

bool RestoreFromTrash(const std::string& trashedFile, const std::string& infoFile,
                      const std::string& originalPath, QString* error) {
    auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Three checks in order: the trashed file exists, the original folder exists, and the move
    // replaces nothing. Each failure sets a message for people and returns false.
    if (trashedFile.empty() || !FileExists(trashedFile))
        return fail(
            QStringLiteral("%1 is no longer in the trash.").arg(PathForPeople(originalPath)));
    if (!DirectoryExists(ParentFolder(originalPath)))
        return fail(QStringLiteral("%1 cannot be put back: its folder no longer exists.")
                        .arg(PathForPeople(originalPath)));
    // A name clash comes back as TargetExists and gets its own message. Any other move error is
    // passed through as it is.
    const TMoveResult moved = MoveFileNoReplace(trashedFile, originalPath);
    if (!moved.Ok)
        return fail(moved.TargetExists
                        ? QStringLiteral("%1 cannot be put back: another file has that name now.")
                              .arg(PathForPeople(originalPath))
                        : moved.Error);
    // The file is back; a record left over would only show a ghost entry in the trash.
    ::unlink(infoFile.c_str());
    return true;
}

} // namespace qvx
