#pragma once
/// Files that belong to a picture and go wherever it goes: sidecars (IMG_0042.CR2.xmp or
/// IMG_0042.xmp, .AAE, .THM, .pp3, .dop), the video of a Live Photo (IMG_0042.HEIC with
/// IMG_0042.MOV) and the other half of a RAW + JPEG pair (IMG_0042.CR2 beside IMG_0042.JPG).
///
/// Companions are found by name in the picture's own folder: the stem is compared exactly, the
/// extensions without regard to ASCII case. Only regular files count; a folder or a symbolic
/// link of a companion's name is no companion. A picture that is itself listed in the results is
/// never another picture's companion: it is acted on as a picture of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

/// What an extension (without its dot, any case) is to the companion rules.
enum class TCompanionRole : uint8_t {
    None,    ///< plays no part
    Sidecar, ///< xmp, aae, thm, pp3, dop
    Video,   ///< mov, mp4: the moving half of a Live Photo
    Raw,     ///< a camera RAW type: one half of a RAW + JPEG pair
    Still,   ///< jpg, jpeg, jpe, heic, heif: the developed half of a pair, a Live Photo's still
};

struct TCompanionExtension {
    const char* Extension; ///< lower case, no dot
    TCompanionRole Role;
};

/// The one table of extensions the rules know.
const std::vector<TCompanionExtension>& CompanionExtensionTable();
/// The role of an extension (without its dot, any case); None when it has none.
TCompanionRole CompanionRoleOf(std::string_view extension);

enum class TCompanionKind : uint8_t { Sidecar, LiveVideo, PairHalf };

struct TCompanion {
    std::string Path; ///< native path, in the picture's folder
    TCompanionKind Kind = TCompanionKind::Sidecar;
    /// The name is the picture's whole name plus a tail (IMG_0042.CR2 -> IMG_0042.CR2.xmp);
    /// otherwise it is the picture's stem plus a tail (IMG_0042.xmp, IMG_0042.MOV).
    bool FullNameForm = false;
    friend bool operator==(const TCompanion&, const TCompanion&) = default;
};

/// "sidecar", "Live Photo video", "RAW + JPEG pair" (for people).
const char* CompanionKindText(TCompanionKind kind);

/// The name a companion takes when its picture, named oldName, is named newName (file-name
/// parts, no folders): the tail after the picture's stem follows the new stem while the
/// extension stays (a move's collision name IMG_0042 (1).CR2 gives IMG_0042 (1).CR2.xmp); when
/// the extension changes, a full-name sidecar follows the whole new name.
std::string CompanionNameFor(const std::string& oldName, const std::string& newName,
                             const TCompanion& companion);

/// Finds companions, listing each folder once and remembering what has left it since.
/// Not thread-safe; one finder per action or per batch of tiles.
class TCompanionFinder {
public:
    /// listed: true for a path that is a picture of the results (never a companion); may be
    /// empty (nothing is listed).
    explicit TCompanionFinder(std::function<bool(const std::string&)> listed = {});

    /// Every companion of picture, for showing: shared ones included.
    std::vector<TCompanion> CompanionsOf(const std::string& picture);

    /// The companions that go with picture when it leaves its folder now: as CompanionsOf,
    /// without what has left (MarkGone), and without a name-stem companion that another
    /// picture still staying in the folder claims as well (a shared IMG_0042.xmp goes only with
    /// the last of IMG_0042.CR2 and IMG_0042.JPG to leave). A pair half's or a video's own
    /// full-name sidecars (IMG_0042.CR2.xmp) go with it.
    std::vector<TCompanion> UnitOf(const std::string& picture);

    /// The file at path has left its folder (acted on, or would be in a dry run).
    void MarkGone(const std::string& path);
    /// Lists the folder again at the next question (something outside the finder changed it).
    void Forget(const std::string& folder);

private:
    struct TEntry {
        std::string Name;
        std::string Extension; ///< lower case, without the dot
    };
    /// Entries by key: the name without its last extension, that part's own extension in lower
    /// case (IMG_0042.cr2.xmp and IMG_0042.CR2 both give key IMG_0042.cr2 for their base).
    using TIndex = std::map<std::string, std::vector<TEntry>>;
    const TIndex& IndexOf(const std::string& folder);
    bool Gone(const std::string& path) const { return fGone.count(path) != 0; }
    bool Listed(const std::string& path) const { return fListed && fListed(path); }
    /// Companions of name in folder (no shared rule), skipping gone files and listed pictures.
    std::vector<TCompanion> Find(const std::string& folder, const std::string& name);

    std::function<bool(const std::string&)> fListed;
    std::map<std::string, TIndex> fFolders;
    std::set<std::string> fGone;
};

/// Picture count and companion count as one phrase: "3 pictures and 2 companion files",
/// "1 picture and 1 companion file", "3 pictures".
std::string PicturesAndCompanionsText(size_t pictures, size_t companions);

} // namespace qvx
