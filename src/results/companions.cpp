/*
 * Finds the files that go with a picture and names them for its new place. A finder lists each
 * folder once into an index keyed by base name, and keeps that index until Forget. MarkGone
 * records paths that have left, and the listed callback keeps pictures of the results out. Find
 * collects the picture's full-name sidecars, then same-stem sidecars, Live Photo videos and pair
 * halves, each video or pair half with its own full-name sidecars. UnitOf then drops the shared
 * name-stem companions that a picture still in the folder claims. CompanionNameFor derives a
 * companion's new name, and the role table maps extensions to roles.
 */
#include "results/companions.h"

#include "platform/files.h"
#include "settings/filetypes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace qvx {

namespace {

// Lowers ASCII letters only; every other byte, UTF-8 included, is kept, so extension matching
// ignores ASCII case alone.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The extension with its dot as the move's collision names see it (a leading dot starts none).
std::string ExtensionOf(const std::string& name) {
    // std::filesystem takes the last dot and what follows: IMG_0042.CR2.xmp gives .xmp, and
    // IMG_0042 gives an empty string.
    return std::filesystem::path(name).extension().native();
}

std::string StemOf(const std::string& name) {
    // Cuts the last extension off: IMG_0042.CR2.xmp gives IMG_0042.CR2. A name without an
    // extension comes back whole.
    return name.substr(0, name.size() - ExtensionOf(name).size());
}

// The index key of a base name: its stem as it is, its extension in lower case.
std::string KeyOf(const std::string& base) {
    // IMG_0042.CR2 gives IMG_0042.cr2, and IMG_0042 gives IMG_0042, so a base looks the same
    // whatever case its own extension has.
    const std::string extension = ExtensionOf(base);
    return base.substr(0, base.size() - extension.size()) + Lower(extension);
}

TCompanionRole RoleOfName(const std::string& name) {
    const std::string extension = ExtensionOf(name);
    // substr(1) drops the dot, so the role table is searched with the bare extension.
    return extension.empty() ? TCompanionRole::None : CompanionRoleOf(extension.substr(1));
}

// Only a RAW with a still, in either order; two RAWs or two stills are no pair.
bool IsPairOf(TCompanionRole picture, TCompanionRole other) {
    return (picture == TCompanionRole::Raw && other == TCompanionRole::Still) ||
           (picture == TCompanionRole::Still && other == TCompanionRole::Raw);
}

// Files that may own a shared name-stem companion: pictures of any type the search knows, and
// the videos and pair halves of the rules.
bool MayClaim(const std::string& extension) {
    // A name without an extension owns nothing.
    if (extension.empty())
        return false;
    const TCompanionRole role = CompanionRoleOf(extension);
    if (role == TCompanionRole::Video || role == TCompanionRole::Raw ||
        role == TCompanionRole::Still)
        return true;
    // A sidecar never owns another companion, even when the file-type table lists its extension.
    if (role == TCompanionRole::Sidecar)
        return false;
    // Built on the first call and kept for the process. The first two characters of each table
    // entry are dropped and the rest is lowered, so the set can be compared with TEntry's
    // lower-case, dotless extensions.
    static const std::set<std::string> pictures = [] {
        std::set<std::string> types;
        for (const TFileTypeEntry& entry : FileTypeTable())
            types.insert(Lower(std::string_view(entry.Extension).substr(2)));
        return types;
    }();
    return pictures.count(extension) != 0;
}

// Whether other (a name-stem companion's role) would be a companion of a file of role owner.
bool Claims(TCompanionRole owner, TCompanionRole other) {
    // Any owner claims a sidecar, only a still claims a video, and a pair half is claimed only by
    // the other half. For example, IMG_0042.JPG claims IMG_0042.MOV but IMG_0042.CR2 does not.
    switch (other) {
    case TCompanionRole::Sidecar:
        return true;
    case TCompanionRole::Video:
        return owner == TCompanionRole::Still;
    case TCompanionRole::Raw:
    case TCompanionRole::Still:
        return IsPairOf(owner, other);
    default:
        return false;
    }
}

std::string Join(const std::string& folder, const std::string& name) {
    // Keeps the root folder from giving a double slash, as in //IMG_0042.xmp.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace

const std::vector<TCompanionExtension>& CompanionExtensionTable() {
    using R = TCompanionRole;
    // Built once. CompanionRoleOf scans it in order, and all entries are lower case and dotless.
    static const std::vector<TCompanionExtension> table = {
        {"xmp", R::Sidecar}, {"aae", R::Sidecar}, {"thm", R::Sidecar}, {"pp3", R::Sidecar},
        {"dop", R::Sidecar}, {"mov", R::Video},   {"mp4", R::Video},   {"jpg", R::Still},
        {"jpeg", R::Still},  {"jpe", R::Still},   {"heic", R::Still},  {"heif", R::Still},
        {"dng", R::Raw},     {"cr2", R::Raw},     {"cr3", R::Raw},     {"crw", R::Raw},
        {"nef", R::Raw},     {"nrw", R::Raw},     {"arw", R::Raw},     {"srf", R::Raw},
        {"sr2", R::Raw},     {"orf", R::Raw},     {"rw2", R::Raw},     {"raf", R::Raw},
        {"pef", R::Raw},     {"srw", R::Raw},     {"rwl", R::Raw},     {"3fr", R::Raw},
        {"erf", R::Raw},     {"kdc", R::Raw},     {"dcr", R::Raw},     {"mrw", R::Raw},
        {"x3f", R::Raw},     {"iiq", R::Raw},     {"mos", R::Raw},
    };
    return table;
}

TCompanionRole CompanionRoleOf(std::string_view extension) {
    // The lowering lets CR2 and cr2 match the same row. The first match wins, and an empty or
    // unknown extension gives None.
    const std::string lower = Lower(extension);
    for (const TCompanionExtension& row : CompanionExtensionTable())
        if (lower == row.Extension)
            return row.Role;
    return TCompanionRole::None;
}

const char* CompanionKindText(TCompanionKind kind) {
    switch (kind) {
    case TCompanionKind::Sidecar:
        return "sidecar";
    case TCompanionKind::LiveVideo:
        return "Live Photo video";
    case TCompanionKind::PairHalf:
        return "RAW + JPEG pair";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

// Worked examples. From IMG_0042.CR2 to IMG_0042 (1).CR2, the sidecar IMG_0042.CR2.xmp takes the
// new stem plus the tail after the old stem (.CR2.xmp), giving IMG_0042 (1).CR2.xmp. From
// IMG_0042.CR2 to Beach.dng, a full-name IMG_0042.CR2.xmp becomes Beach.dng.xmp, and a stem-form
// IMG_0042.xmp becomes Beach.xmp.
std::string CompanionNameFor(const std::string& oldName, const std::string& newName,
                             const TCompanion& companion) {
    const std::string name = LastPathComponent(companion.Path);
    const std::string oldStem = StemOf(oldName);
    const bool sameExtension = Lower(ExtensionOf(oldName)) == Lower(ExtensionOf(newName));
    // The size check keeps substr within the name. When it fails, the stem rule below is used.
    if (companion.FullNameForm && !sameExtension && name.size() >= oldName.size())
        return newName + name.substr(oldName.size());
    // std::min keeps substr in range when the companion's name is shorter than the old stem.
    return StemOf(newName) + name.substr(std::min(oldStem.size(), name.size()));
}

TCompanionFinder::TCompanionFinder(std::function<bool(const std::string&)> listed)
    : fListed(std::move(listed)) {}

// Never cleared. A gone path is skipped by Find and can no longer claim a shared companion in
// UnitOf.
void TCompanionFinder::MarkGone(const std::string& path) {
    fGone.insert(path);
}

void TCompanionFinder::Forget(const std::string& folder) {
    fFolders.erase(folder);
}

// The empty index is inserted before the folder is opened. A folder that cannot be opened
// therefore stays cached as empty until Forget. The returned reference stays valid while other
// folders are added, because std::map does not move its elements.
const TCompanionFinder::TIndex& TCompanionFinder::IndexOf(const std::string& folder) {
    if (auto it = fFolders.find(folder); it != fFolders.end())
        return it->second;
    TIndex& index = fFolders[folder];
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return index;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Some file systems report DT_UNKNOWN. lstat then decides, and because it does not follow
        // symbolic links, a link counts as not regular.
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::lstat(Join(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular)
            continue; // a folder or a link of that name is no companion
        // A name without an extension can never be a companion, so it is not indexed.
        const std::string extension = ExtensionOf(name);
        if (extension.empty())
            continue;
        // IMG_0042.CR2.xmp is filed under key IMG_0042.cr2 with extension xmp. IMG_0042.CR2 is
        // filed under key IMG_0042 with extension cr2.
        index[KeyOf(name.substr(0, name.size() - extension.size()))].push_back(
            {name, Lower(extension.substr(1))});
    }
    ::closedir(dir);
    return index;
}

std::vector<TCompanion> TCompanionFinder::Find(const std::string& folder, const std::string& name) {
    std::vector<TCompanion> found;
    // A picture name without an extension gets no companions at all.
    const std::string extension = ExtensionOf(name);
    if (extension.empty())
        return found;
    const TCompanionRole role = CompanionRoleOf(extension.substr(1));
    const TIndex& index = IndexOf(folder);
    // A key that is absent gives a shared static empty vector, so the returned reference is always
    // valid.
    const auto bucket = [&index](const std::string& key) -> const std::vector<TEntry>& {
        static const std::vector<TEntry> none;
        const auto it = index.find(key);
        return it == index.end() ? none : it->second;
    };
    const auto usable = [&](const std::string& path) { return !Gone(path) && !Listed(path); };
    // Sidecars named after a whole file name: the picture's own, or a pair half's or video's.
    const auto fullNameSidecars = [&](const std::string& owner, bool ofPicture) {
        // The owner's whole name as a key finds the names that extend it by one extension:
        // IMG_0042.CR2 finds IMG_0042.CR2.xmp and IMG_0042.cr2.XMP. Only the sidecar roles among
        // them are taken.
        for (const TEntry& e : bucket(KeyOf(owner))) {
            const std::string path = Join(folder, e.Name);
            if (CompanionRoleOf(e.Extension) == TCompanionRole::Sidecar && usable(path))
                found.push_back({path, TCompanionKind::Sidecar, ofPicture});
        }
    };
    // Only the picture's own full-name sidecars are marked FullNameForm. Those of a video or pair
    // half keep the stem form, so their renamed names follow the new stem.
    fullNameSidecars(name, true);
    // The stem bucket also holds the picture itself, which the exact name check skips.
    for (const TEntry& e : bucket(KeyOf(StemOf(name)))) {
        if (e.Name == name)
            continue;
        const std::string path = Join(folder, e.Name);
        const TCompanionRole other = CompanionRoleOf(e.Extension);
        if (!usable(path))
            continue;
        // A same-stem sidecar is taken for a picture of any role, None included, for example
        // IMG_0042.xmp beside IMG_0042.png.
        if (other == TCompanionRole::Sidecar) {
            found.push_back({path, TCompanionKind::Sidecar, false});
        } else if (other == TCompanionRole::Video && role == TCompanionRole::Still) {
            found.push_back({path, TCompanionKind::LiveVideo, false});
            fullNameSidecars(e.Name, false);
        } else if (IsPairOf(role, other)) {
            found.push_back({path, TCompanionKind::PairHalf, false});
            fullNameSidecars(e.Name, false);
        }
    }
    return found;
}

std::vector<TCompanion> TCompanionFinder::CompanionsOf(const std::string& picture) {
    return Find(ParentFolder(picture), LastPathComponent(picture));
}

std::vector<TCompanion> TCompanionFinder::UnitOf(const std::string& picture) {
    const std::string folder = ParentFolder(picture);
    const std::string name = LastPathComponent(picture);
    std::vector<TCompanion> unit = Find(folder, name);
    // Nothing was found, so nothing can be shared.
    if (unit.empty())
        return unit;
    const std::string stem = StemOf(name);
    const std::vector<TEntry>* stemBucket = nullptr;
    // This is the cached index that Find just built, so the pointer stays valid while the unit is
    // pruned.
    if (const auto it = IndexOf(folder).find(KeyOf(stem)); it != IndexOf(folder).end())
        stemBucket = &it->second;
    // Shared name-stem companions stay while another owner stays; one that stays takes its own
    // full-name sidecars with it and may itself own others, so until nothing changes.
    for (bool changed = true; changed && stemBucket;) {
        changed = false;
        std::set<std::string> leaving = {picture};
        for (const TCompanion& c : unit)
            leaving.insert(c.Path);
        for (size_t i = 0; i < unit.size(); ++i) {
            const TCompanion c = unit[i]; // a copy: the unit changes below
            const std::string cName = LastPathComponent(c.Path);
            // A name-stem companion's stem equals the picture's. IMG_0042.JPG.xmp has stem
            // IMG_0042.JPG and is skipped here.
            if (c.FullNameForm || StemOf(cName) != stem)
                continue; // only the name-stem ones can be shared
            const TCompanionRole cRole = RoleOfName(cName);
            // The owner check uses Gone but not Listed, so a listed picture that stays, such as
            // IMG_0042.JPG beside a leaving IMG_0042.CR2, keeps the shared IMG_0042.xmp back.
            const bool claimed =
                std::any_of(stemBucket->begin(), stemBucket->end(), [&](const TEntry& owner) {
                    const std::string path = Join(folder, owner.Name);
                    return leaving.count(path) == 0 && !Gone(path) && MayClaim(owner.Extension) &&
                           Claims(CompanionRoleOf(owner.Extension), cRole);
                });
            if (!claimed)
                continue;
            // It stays, and so do its own full-name sidecars.
            const std::string ownKey = KeyOf(cName);
            // Removes c itself and the stem-form full-name sidecars Find added for it: for c
            // IMG_0042.JPG, also IMG_0042.JPG.xmp.
            std::erase_if(unit, [&](const TCompanion& other) {
                const std::string otherName = LastPathComponent(other.Path);
                return other.Path == c.Path ||
                       (!other.FullNameForm && otherName.size() > cName.size() &&
                        KeyOf(StemOf(otherName)) == ownKey);
            });
            changed = true;
            // erase_if has shifted the indices, so the scan restarts.
            break;
        }
    }
    return unit;
}

std::string PicturesAndCompanionsText(size_t pictures, size_t companions) {
    // (1, 0) gives "1 picture", and (3, 2) gives "3 pictures and 2 companion files".
    std::string text = std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures");
    if (companions > 0)
        text += " and " + std::to_string(companions) +
                (companions == 1 ? " companion file" : " companion files");
    return text;
}

} // namespace qvx
