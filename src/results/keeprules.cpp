/*
 * Turns a text list of keep rules into criteria, writes them back as text, and uses them to
 * choose, in each group of matching pictures, the one file to keep and the files to select.
 * ParseKeepRules splits the text on ',' and then on '=', checks each name against CriterionNames
 * and passes values to ParseValues, which %-unescapes them. KeepRulesText escapes the values
 * again, so its output parses back to the same rules. ApplyKeepRules handles one group at a time
 * and runs the rules in order, each one narrowing the candidates to those with the best rank.
 * TGroupFacts probes file sizes once per group and fetches times and EXIF dates only when a rule
 * asks for them.
 */
#include "results/keeprules.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

#include "platform/files.h"
#include "settings/filetypes.h"

namespace qvx {

namespace {

// Ties a criterion to its text name. TakesValue says whether the name must be followed by '=' and
// a value; both parsing and writing use it.
struct TCriterionName {
    TKeepCriterion Criterion;
    std::string_view Name;
    bool TakesValue;
};

// Parsing looks names up here and KeepRulesText looks criteria up here. Every criterion a rule can
// hold has a row, which KeepRulesText relies on.
constexpr std::array<TCriterionName, 10> CriterionNames{{
    {TKeepCriterion::Dimensions, "dimensions", false},
    {TKeepCriterion::FileSize, "filesize", false},
    {TKeepCriterion::Oldest, "oldest", false},
    {TKeepCriterion::Newest, "newest", false},
    {TKeepCriterion::Exif, "exif", false},
    {TKeepCriterion::Score, "score", false},
    {TKeepCriterion::Folder, "folder", true},
    {TKeepCriterion::Path, "path", true},
    {TKeepCriterion::NotPath, "notpath", true},
    {TKeepCriterion::Format, "format", true},
}};

// The camera RAW types of the file-type table.
constexpr std::array<std::string_view, 10> RawExtensions{"dng", "cr2", "cr3", "nef", "arw",
                                                         "orf", "rw2", "raf", "pef", "srw"};

// Extensions that name the same format; a rule naming one takes all of them.
constexpr std::array<std::array<std::string_view, 4>, 4> FormatFamilies{{
    {"jpg", "jpeg", "jpe", "jif"},
    {"tif", "tiff", "", ""},
    {"tga", "targa", "", ""},
    {"pct", "pict", "", ""},
}};

// Lowers byte by byte through std::tolower. The cast to unsigned char keeps bytes above 127 from
// being passed as negative values.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Returns a view into text, so the result must not outlive the string it came from.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Always yields at least one part: empty text gives one empty part, and "a,,b" gives "a", "", "b".
// ParseKeepRules relies on this to report empty items.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// The value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%XX" as the byte it names; a '%' without two hex digits stays as it is.
std::string Unescaped(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // The i + 2 < size test makes sure both digits exist; in "a%4" the '%' is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            // Example: "%2C" gives 2 * 16 + 12 = 44, which is ','.
            plain += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// What the text form cannot hold as it is: the separators and the escape itself.
std::string Escaped(std::string_view text, std::string_view special) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        if (c == '%' || special.find(c) != std::string_view::npos) {
            escaped += '%';
            // Each escaped byte becomes '%' and two upper-case hex digits, high half first: ','
            // (44) becomes "%2C", which Unescaped turns back.
            escaped += hex[static_cast<unsigned char>(c) >> 4];
            escaped += hex[static_cast<unsigned char>(c) & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Maps any member of a family to the family's first name, so "jpeg" and "jif" both give "jpg". The
// empty padding entries are skipped, so an empty or unlisted extension is returned unchanged.
std::string_view FamilyOf(std::string_view extension) {
    for (const auto& family : FormatFamilies) {
        for (const std::string_view member : family) {
            if (!member.empty() && member == extension)
                return family[0];
        }
    }
    return extension;
}

bool IsRawExtension(std::string_view extension) {
    return std::find(RawExtensions.begin(), RawExtensions.end(), extension) != RawExtensions.end();
}

// A format is known when it is "raw", or when it equals a file-type table Extension lowered with
// its first two characters dropped. The caller has already lowered format.
bool IsKnownFormat(const std::string& format) {
    if (format == "raw")
        return true;
    for (const TFileTypeEntry& entry : FileTypeTable()) {
        if (Lower(std::string_view(entry.Extension).substr(2)) == format)
            return true;
    }
    return false;
}

// For error messages: lists "raw" once in place of the camera RAW extensions, then each other
// extension of the table.
std::string KnownFormats() {
    std::string names = "raw";
    for (const TFileTypeEntry& entry : FileTypeTable()) {
        const std::string extension = Lower(std::string_view(entry.Extension).substr(2));
        if (!IsRawExtension(extension))
            names += ", " + extension;
    }
    return names;
}

// Only a dot after the last '/' counts, so "/a.b/file" gives an empty extension, which matches no
// format rule.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return Lower(std::string_view(path).substr(dot + 1));
}

// Stores the message only when the caller gave a place for it. It always returns false, so callers
// can return its result directly.
bool Fail(std::string* error, std::string message) {
    if (error)
        *error = std::move(message);
    return false;
}

bool ParseValues(TKeepRule& rule, std::string_view name, std::string_view value,
                 std::string* error) {
    switch (rule.Criterion) {
    case TKeepCriterion::Folder:
        // Each ':'-separated part is trimmed, then unescaped, so a folder name containing ':' or
        // ',' must be written as %3A or %2C.
        for (const std::string_view part : Split(value, ':')) {
            const std::string folder = Unescaped(Trimmed(part));
            if (folder.empty())
                return Fail(error, "rule \"folder\" has an empty folder (folders are separated "
                                   "by ':')");
            if (folder.front() != '/')
                return Fail(error, "folder \"" + folder +
                                       "\" of rule \"folder\" is not an "
                                       "absolute path");
            rule.Values.push_back(folder);
        }
        return true;
    case TKeepCriterion::Path:
    case TKeepCriterion::NotPath: {
        // A single pattern, used as unescaped; fnmatch gets it unchanged.
        const std::string glob = Unescaped(value);
        if (glob.empty())
            return Fail(error, "rule \"" + std::string(name) + "\" needs a pattern");
        rule.Values.push_back(glob);
        return true;
    }
    case TKeepCriterion::Format:
        for (const std::string_view part : Split(value, '/')) {
            // The part is unescaped, trimmed and lowered, and the leading dot is then removed, so
            // " .JPG " becomes "jpg". The order of the formats becomes their rank order in
            // TGroupFacts::Rank.
            std::string format = Lower(Trimmed(Unescaped(part)));
            if (!format.empty() && format.front() == '.')
                format.erase(0, 1);
            if (format.empty())
                return Fail(error, "rule \"format\" has an empty format (formats are separated "
                                   "by '/')");
            if (!IsKnownFormat(format))
                return Fail(error, "unknown format \"" + format +
                                       "\" in rule \"format\"; "
                                       "formats: " +
                                       KnownFormats());
            rule.Values.push_back(format);
        }
        return true;
    // Criteria without a value have nothing more to parse.
    default:
        return true;
    }
}

// What one rule makes of one member: lower ranks first, nullopt after every value.
using TRank = std::optional<double>;

// The facts of one group's files, each asked once and only when a rule needs it.
class TGroupFacts {
public:
    // Sizes are probed for every member up front because they decide which members are candidates
    // at all.
    TGroupFacts(const TSelectionGroup& group, const TSelectionProbes& probes)
        : fGroup(group), fProbes(probes), fSizes(group.size()), fTimes(group.size()),
          fExif(group.size()) {
        for (size_t i = 0; i < group.size(); ++i)
            fSizes[i] = probes.FileSize(group[i].FileName);
    }

    // A negative size from FileSize marks a file that is gone; such members never become
    // candidates.
    bool Exists(size_t i) const { return fSizes[i] >= 0; }

    // Lower ranks are better for every criterion. Areas, sizes and Newest times are negated so the
    // largest or latest gets the smallest rank. List criteria rank by the index of the first value
    // that matches, or by the list's length when none does.
    TRank Rank(const TKeepRule& rule, size_t i) {
        const TSelectionMember& member = fGroup[i];
        switch (rule.Criterion) {
        case TKeepCriterion::Dimensions:
            // The product is taken in 64 bits because 50000 by 50000 is 2.5e9, past the 32-bit
            // range. A 4000x3000 picture (-12e6) ranks before a 2000x1500 one (-3e6).
            return -static_cast<double>(int64_t{member.Width} * member.Height);
        case TKeepCriterion::FileSize:
            return -static_cast<double>(fSizes[i]);
        case TKeepCriterion::Oldest:
            return Time(i);
        case TKeepCriterion::Newest: {
            const TRank time = Time(i);
            return time ? TRank(-*time) : std::nullopt;
        }
        case TKeepCriterion::Exif:
            return Exif(i);
        case TKeepCriterion::Score:
            // A negative Differing gives no rank, so that member drops out whenever another member
            // has a rank.
            return member.Differing >= 0 ? TRank(member.Differing) : std::nullopt;
        case TKeepCriterion::Folder:
            for (size_t f = 0; f < rule.Values.size(); ++f) {
                if (IsInReferenceFolder(member.FileName, {rule.Values[f]}))
                    return static_cast<double>(f);
            }
            return static_cast<double>(rule.Values.size());
        case TKeepCriterion::Path:
        case TKeepCriterion::NotPath: {
            // With flags 0, '*' also matches '/' and leading dots, so the pattern is matched
            // against the whole path.
            const bool matches = ::fnmatch(rule.Values[0].c_str(), member.FileName.c_str(), 0) == 0;
            // Path ranks matching files 0 and NotPath ranks non-matching files 0; all others get
            // 1.
            return (matches == (rule.Criterion == TKeepCriterion::Path)) ? 0.0 : 1.0;
        }
        case TKeepCriterion::Format: {
            const std::string extension = ExtensionOf(member.FileName);
            for (size_t f = 0; f < rule.Values.size(); ++f) {
                const std::string& format = rule.Values[f];
                // Example: with "raw/jpg", a .nef file ranks 0, a .jpeg file ranks 1 and a .png
                // file ranks 2.
                if (format == "raw" ? IsRawExtension(extension)
                                    : FamilyOf(format) == FamilyOf(extension))
                    return static_cast<double>(f);
            }
            return static_cast<double>(rule.Values.size());
        }
        }
        return std::nullopt;
    }

private:
    // The probe's answer is cached, including a missing time, so each file is asked at most once
    // per group.
    TRank Time(size_t i) {
        if (!fTimes[i])
            fTimes[i] = fProbes.FileTime(fGroup[i].FileName);
        return *fTimes[i];
    }

    TRank Exif(size_t i) {
        if (!fExif[i])
            fExif[i] = fProbes.ExifDate(fGroup[i].FileName);
        const std::optional<double>& date = *fExif[i];
        // 0: no EXIF block; -700000: a block without a valid date.
        if (!date || *date == 0.0 || *date == -700000.0)
            return std::nullopt;
        return *date;
    }

    const TSelectionGroup& fGroup;
    const TSelectionProbes& fProbes;
    std::vector<int64_t> fSizes;
    // The outer optional says whether the file was asked yet; the inner one holds the probe's
    // answer.
    std::vector<std::optional<std::optional<double>>> fTimes;
    std::vector<std::optional<std::optional<double>>> fExif;
};

} // namespace

// Every parse error message appends this list.
std::string KeepRuleNames() {
    return "dimensions, filesize, oldest, newest, exif, score, folder=DIR:DIR, path=GLOB, "
           "notpath=GLOB, format=EXT/EXT";
}

// Any error rejects the whole text, with no partial result. Names are case-insensitive and may
// repeat. Rules keep their written order, which is the order ApplyKeepRules tries them in.
std::optional<TKeepRules> ParseKeepRules(std::string_view text, std::string* error) {
    TKeepRules rules;
    if (Trimmed(text).empty()) {
        Fail(error, "no keep rule given; valid rules: " + KeepRuleNames());
        return std::nullopt;
    }
    for (const std::string_view item : Split(text, ',')) {
        const size_t equals = item.find('=');
        const std::string name = Lower(Trimmed(item.substr(0, equals)));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view()
                                           : Trimmed(item.substr(equals + 1));
        if (name.empty()) {
            Fail(error, "empty keep rule in \"" + std::string(text) +
                            "\"; valid rules: " + KeepRuleNames());
            return std::nullopt;
        }
        const auto found = std::find_if(CriterionNames.begin(), CriterionNames.end(),
                                        [&](const TCriterionName& c) { return c.Name == name; });
        if (found == CriterionNames.end()) {
            Fail(error, "unknown keep rule \"" + name + "\"; valid rules: " + KeepRuleNames());
            return std::nullopt;
        }
        // The test is whether '=' is present, so "oldest=" is rejected for taking no value rather
        // than accepted with an empty one.
        if (!found->TakesValue && equals != std::string_view::npos) {
            Fail(error,
                 "keep rule \"" + name + "\" takes no value; valid rules: " + KeepRuleNames());
            return std::nullopt;
        }
        if (found->TakesValue && value.empty()) {
            Fail(error,
                 "keep rule \"" + name + "\" needs a value; valid rules: " + KeepRuleNames());
            return std::nullopt;
        }
        TKeepRule rule{found->Criterion, {}};
        if (!ParseValues(rule, name, value, error))
            return std::nullopt;
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Writes the form ParseKeepRules reads. Each value has '%', ',' and its own separator (':' for
// folder, '/' for format) escaped, so parsing the result gives the same rules back.
std::string KeepRulesText(const TKeepRules& rules) {
    std::string text;
    for (const TKeepRule& rule : rules) {
        if (!text.empty())
            text += ',';
        const auto found =
            std::find_if(CriterionNames.begin(), CriterionNames.end(),
                         [&](const TCriterionName& c) { return c.Criterion == rule.Criterion; });
        text += found->Name;
        if (!found->TakesValue)
            continue;
        text += '=';
        // Path and NotPath hold one value, so their ',' separator is never actually written.
        const char separator = rule.Criterion == TKeepCriterion::Folder   ? ':'
                               : rule.Criterion == TKeepCriterion::Format ? '/'
                                                                          : ',';
        for (size_t v = 0; v < rule.Values.size(); ++v) {
            if (v > 0)
                text += separator;
            text += Escaped(rule.Values[v], rule.Criterion == TKeepCriterion::Folder   ? ",:"
                                            : rule.Criterion == TKeepCriterion::Format ? ",/"
                                                                                       : ",");
        }
    }
    return text;
}

// Each folder value that is not an existing directory, in rule order; a folder named twice appears
// twice.
std::vector<std::string> MissingKeepFolders(const TKeepRules& rules) {
    std::vector<std::string> missing;
    for (const TKeepRule& rule : rules) {
        if (rule.Criterion != TKeepCriterion::Folder)
            continue;
        for (const std::string& folder : rule.Values) {
            if (!DirectoryExists(folder))
                missing.push_back(folder);
        }
    }
    return missing;
}

TKeepResult ApplyKeepRules(const std::vector<TSelectionGroup>& groups, const TKeepRules& rules,
                           const TSelectionProbes& probes, const std::atomic<bool>* stop) {
    TKeepResult result;
    result.Kept.reserve(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        // Checked once per group. After a stop, Kept holds one entry per group handled, fewer than
        // there are groups.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const TSelectionGroup& group = groups[g];
        TGroupFacts facts(group, probes);
        std::vector<size_t> candidates;
        for (size_t i = 0; i < group.size(); ++i) {
            if (facts.Exists(i))
                candidates.push_back(i);
        }
        // Each rule keeps only the candidates sharing the best rank, and the loop ends once one
        // candidate is left, so later rules only break ties. Example: with "dimensions,oldest",
        // two 4000x3000 files leave the older one.
        for (const TKeepRule& rule : rules) {
            if (candidates.size() < 2)
                break;
            std::vector<TRank> ranks;
            ranks.reserve(candidates.size());
            TRank best;
            for (const size_t i : candidates) {
                ranks.push_back(facts.Rank(rule, i));
                if (ranks.back() && (!best || *ranks.back() < *best))
                    best = ranks.back();
            }
            if (!best)
                continue; // no member can be judged: all stay tied
            std::vector<size_t> left;
            for (size_t c = 0; c < candidates.size(); ++c) {
                // An unranked member (nullopt) never equals the engaged best, so it is dropped
                // here.
                if (ranks[c] == best)
                    left.push_back(candidates[c]);
            }
            candidates.swap(left);
        }
        // No member exists any more, so this group keeps nothing and selects nothing.
        if (candidates.empty()) {
            result.Kept.push_back(std::nullopt);
            continue;
        }
        // Among members still tied after all rules, the earliest in group order is kept.
        const size_t kept = candidates.front();
        result.Kept.push_back(kept);
        bool hasReference = false;
        for (size_t i = 0; i < group.size(); ++i) {
            hasReference = hasReference || group[i].InReferenceFolder;
            // Missing members and members in a reference folder are never selected.
            if (i != kept && facts.Exists(i) && !group[i].InReferenceFolder)
                result.Selected.push_back({g, i});
        }
        // A group is flagged when its kept file lies outside every reference folder while some
        // member lies inside one.
        if (hasReference && !group[kept].InReferenceFolder)
            result.Flagged.push_back(g);
    }
    return result;
}

} // namespace qvx
