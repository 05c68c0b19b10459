/*
 * Turns the command-line arguments of quorvex-cli into a TCliArguments, gives the usage and help
 * texts, and lays the parsed values over a TSearchOptions. ParseCliArguments walks the arguments
 * once. It splits "--name=value", lowercases the name and hands it to one group in turn: the
 * --selectby criterion, bare flags, single paths, options with several values, a table of bounded
 * integers, and the type list. The first bad argument ends the parse with a message.
 * ApplyCliSearchOptions is the second step: it applies a chosen preset first, so every single
 * option given on the command line overrides it whatever the order of the arguments.
 */
#include "app/cliarguments.h"

#include "settings/presets.h"
#include "settings/searchoptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qvx {

namespace {

// Lowercases byte by byte. The cast to unsigned char keeps std::tolower defined for bytes above
// 127, such as those of UTF-8 paths or values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads the bytes as UTF-8 so that argument values quoted in error messages keep their non-ASCII
// characters.
QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Accepts only a whole decimal integer within [low, high]. std::from_chars takes no leading spaces
// or '+', so " 5" and "+5" fail. "10x" fails because ptr stops at 'x'. A value too large for int
// fails through ec. "-3" with low 0 fails the range test.
std::optional<int> Integer(const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// Lays the parsed arguments over options that already hold other settings; a field the command
// line left unset keeps its value. The preset goes first, so for example --preset exact
// --difference 20 ends with a difference of 20 even though the preset sets its own.
void ApplyCliSearchOptions(const TCliArguments& a, TSearchOptions& options) {
    if (a.Run.Preset)
        ApplySearchPreset(*a.Run.Preset, options);
    if (a.Run.Priority)
        options.Priority = *a.Run.Priority;
    // The parser always sets ResampleX and ResampleY together (--size takes both), so testing one
    // is enough before reading both.
    if (a.ResampleX) {
        options.ResampleX = *a.ResampleX;
        options.ResampleY = *a.ResampleY;
    }
    if (a.Filter)
        options.Resampler = *a.Filter;
    if (a.Difference)
        options.Difference = *a.Difference;
    if (a.Tolerances)
        options.Tolerances = *a.Tolerances;
    // --quick can only switch the quick scan on; without it the value already in options stays.
    if (a.Run.Quick)
        options.QuickScan = true;
    // Companions can only be switched off from here, never on.
    if (a.NoCompanions)
        options.Companions = false;
    // Each match option is the OR of the existing value and the flag, through the member pointers
    // of MatchOptionTable. The command line can add a matching mode but cannot turn off one
    // already set in options.
    for (const TMatchOptionEntry& entry : MatchOptionTable())
        options.Match.*entry.Member = options.Match.*entry.Member || a.Match.*entry.Member;
}

QString CliUsageLine() {
    return QStringLiteral(
        "Usage: quorvex-cli --folder DIR [--xml FILE] [--json FILE] [--csv FILE] [options]\n"
        "       quorvex-cli --compare A B [--json FILE] [--diff-image FILE.png] [options]");
}

// The usage line followed by the full option list, as one raw string. The exit statuses it lists
// are the ones the program's callers are expected to return.
QString CliHelpText() {
    return CliUsageLine() + QStringLiteral(R"(

Finds duplicate and near-duplicate pictures under DIR and writes the groups it found.

Output:
  --xml FILE          results as XML (the extension becomes .xml)
  --json FILE         results as JSON (settings, counts, groups)
  --csv FILE          results as CSV: group,path,size,width,height,differing,
                      score,identical
Search options (default: the user's settings file):
  --settings INI      read this settings file instead of the user's
  --preset NAME       default, photo (photo library) or exact (exact copies
                      only): its compare size, filter, difference and
                      tolerances replace the settings file's; the options
                      below still win, whatever their order
  --size X Y          compare size, 10 to 10000 each
  --filter N          resampling filter, 0 to 5 (0 box, 1 bicubic, 2 bilinear,
                      3 B-spline, 4 Catmull-Rom, 5 Lanczos3)
  --difference P      allowed different pixels in tenths of a percent, 0 to 900
  --tolerance A R G B per-channel tolerance (alpha, red, green, blue), 0 to 100
  --threads N         worker threads, 1 to 1024 (default: one per CPU); decoder
                      processes are capped at twice the usable CPUs
  --types LIST        picture types to look at, e.g. jpg,png,tif
  --against DIR       check the pictures under --folder against a collection:
                      only pairs with a new picture are formed, never two of
                      DIR's (repeatable; added to the settings' collection
                      folders); collection pictures are never selected
  --nocountwarning    search more than 25000 pictures without stopping
  --priority P        normal, low (nice 10) or idle (only what other programs
                      leave) for the worker threads and decoder processes
                      (default: the settings file's, else idle)
  --no-cache          Do not read or write the compare-bitmap cache.
  --quick             quick scan: decode only what the compare size needs (JPEGs
                      scaled while decoded, RAW previews, HEIF thumbnails); much
                      faster, results may differ slightly from a full scan
More matching (off unless given here or in the settings file):
  --rotated           also match copies rotated by 90, 180, 270 degrees or mirrored
  --exif-orientation  turn pictures upright by their EXIF orientation first
  --grey              also match grey copies (brightness alone)
  --transparent       ignore colour under fully transparent pixels; also match
                      copies flattened over white or black
  --no-chaining       each group is one picture and its direct matches
OpenCL:
  --list-devices      list the OpenCL devices: index, platform and device name
  --opencl DEVICE     compare on an OpenCL device: auto (the highest clock), an
                      index or a device name from --list-devices
  --opencl-low-memory compare in chunks instead of one N x N result matrix
                      (for more than 20000 pictures)
Acting on the results (after the files above are written):
  --selectby=filesize | dimensions | earlierdate | earlierexifdate
  --leave1            select in every group the pictures that lose by this
                      criterion (or all but one); may be given several times,
                      each followed at once by the action below
  --delete            send the selected pictures to the trash
  --moveto DIR        move the selected pictures into DIR (never replacing a file)
  --keep RULES        keep one picture per group by rules tried in turn, each
                      breaking the ties of the one before, and select the
                      others, e.g. --keep dimensions,filesize,format=raw/jpg:
                        dimensions  largest pixel count
                        filesize    largest file
                        oldest, newest  modification date
                        exif        earliest EXIF date (none: last)
                        score       fewest differing positions in the group
                        folder=DIR:DIR  in one of these folders, earlier first
                        path=GLOB, notpath=GLOB  whole path (not) matching
                        format=EXT/EXT  by type, earlier first; raw = the
                                    camera RAW types
                      ties after the last rule keep the first picture; in
                      values %2C stands for a comma, %3A for a colon
  --keep-set NAME     the same with a rule set saved in the settings
  --min-score P       act only on groups whose score (the weakest member's
  --max-score P       differing positions as a percentage of those allowed)
                      is at least / at most P, 0 to 100
  --identical-only    act only on groups with two files of the same bytes
                      (the outputs above still hold every group)
  --reference DIR     pictures under DIR are never selected (repeatable)
  --no-companions     act on the picture files alone; by default a picture's
                      sidecars (.xmp, .AAE, .THM, .pp3, .dop), Live Photo video
                      and the other half of a RAW + JPEG pair go with it
  --dry-run           print what would be trashed or moved, touch nothing
  Every file trashed or moved is printed on standard output:
  "trashed PATH" or "moved PATH -> TARGET", each followed by a line
  "  with COMPANION" (or "  with COMPANION -> TARGET") per companion file.
  With the setting "When deleting a copy, keep its sidecar's ratings and
  labels", a trashed copy's XMP ratings, labels, keywords and title go into
  the sidecar of the picture its group keeps; a sidecar that cannot be read
  is named on standard error and the copy is trashed without the merge.
Comparing two files (no --folder, no action):
  --compare A B       say whether A and B match under the search options:
                      the count of differing positions, the number allowed,
                      the channels over their tolerance and, with the match
                      options, the way they matched
  --json FILE         with --compare: the same as one JSON object
  --diff-image FILE   the positions that differ, as a PNG (scaled up 8 times)
Decisions (pairs marked "not a duplicate" in the window, kept by content):
  --ignore-decisions  show the pairs that earlier decisions hide, for this run
  --export-decisions FILE  write every stored decision to FILE as JSON (no
                      --folder; nothing else is done)
  --import-decisions FILE  add the decisions of such a file to those stored
                      (never removes one; no --folder; nothing else is done)
Other:
  --quiet             no progress on standard error
  --quit              accepted as the window takes it; this program always ends
  --help              this text
  --version           the program's version

Exit status: 0 done, 1 bad arguments or missing folder, 2 the search or an output
failed or a file could not be trashed or moved, 3 aborted, 130 interrupted
(Ctrl-C). With --compare: 0 the two match, 4 they do not, 1 bad arguments or a
file that does not exist, 2 a file that cannot be decoded.
)");
}

// Returns the arguments, or std::nullopt at the first bad one, with the reason written to *error
// when error is not null. The vector holds the arguments without the program name, and i may jump
// ahead when an option consumes the arguments that follow it.
std::optional<TCliArguments> ParseCliArguments(const std::vector<std::string>& arguments,
                                               QString* error) {
    TCliArguments a;
    // std::nullopt converts to an empty std::optional<TCliArguments>, so every error path can
    // simply return fail(...).
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& raw = arguments[i];
        std::string name = raw;
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--xml=a=b.xml" gives the path "a=b.xml". The value keeps
        // its case; only the name is lowercased.
        const size_t equals = raw.find('=');
        // The whole argument lowercased. Only the --selectby branch reads it, which makes its
        // criterion case-insensitive.
        const std::string lowered = Lower(raw);
        // "--selectby=..." is an option name of its own.
        if (equals != std::string::npos && lowered.rfind("--selectby=", 0) != 0) {
            name = raw.substr(0, equals);
            inlineValue = raw.substr(equals + 1);
        }
        name = Lower(name);
        // Takes count values: after "=" (one only) or the following arguments.
        const auto values = [&](size_t count) -> std::optional<std::vector<std::string>> {
            std::vector<std::string> out;
            if (inlineValue) {
                if (count != 1)
                    return std::nullopt;
                out.push_back(*inlineValue);
                return out;
            }
            if (i + count >= arguments.size())
                return std::nullopt;
            for (size_t k = 1; k <= count; ++k)
                out.push_back(arguments[i + k]);
            i += count;
            return out;
        };
        const auto missing = [&](const char* what) {
            return fail(QStringLiteral("%1 needs %2.").arg(Text(name), QLatin1String(what)));
        };
        const auto bad = [&](const std::string& value, const char* range) {
            return fail(QStringLiteral("Bad value for %1: \"%2\" (%3).")
                            .arg(Text(name), Text(value), QLatin1String(range)));
        };

        // The criterion starts after the 11 characters of "--selectby=". For "--SelectBy=FileSize"
        // it is "filesize". Each occurrence appends, so several criteria are kept in the order
        // given.
        if (!inlineValue && name.rfind("--selectby=", 0) == 0) {
            const std::string criterion = lowered.substr(11);
            if (criterion == "filesize")
                a.Run.Selections.push_back(sbcFileSize);
            else if (criterion == "dimensions")
                a.Run.Selections.push_back(sbcDimensions);
            else if (criterion == "earlierdate")
                a.Run.Selections.push_back(sbcFileTimeEarlier);
            else if (criterion == "earlierexifdate")
                a.Run.Selections.push_back(sbcEXIFEarlier);
            else
                return bad(criterion, "filesize, dimensions, earlierdate or earlierexifdate");
            continue;
        }

        // Options without a value.
        bool* flag = name == "--nocountwarning"      ? &a.Run.NoCountWarning
                     : name == "--delete"            ? &a.Run.Delete
                     : name == "--quiet"             ? &a.Quiet
                     : name == "--dry-run"           ? &a.DryRun
                     : name == "--no-companions"     ? &a.NoCompanions
                     : name == "--no-cache"          ? &a.NoCache
                     : name == "--quick"             ? &a.Run.Quick
                     : name == "--rotated"           ? &a.Match.RotationsAndMirrors
                     : name == "--exif-orientation"  ? &a.Match.ExifOrientation
                     : name == "--grey"              ? &a.Match.GreyCopies
                     : name == "--transparent"       ? &a.Match.TransparentPictures
                     : name == "--no-chaining"       ? &a.Match.NoChaining
                     : name == "--list-devices"      ? &a.ListDevices
                     : name == "--opencl-low-memory" ? &a.OpenCLLowMemory
                     : name == "--identical-only"    ? &a.IdenticalOnly
                     : name == "--ignore-decisions"  ? &a.IgnoreDecisions
                     : name == "--help"              ? &a.Help
                     : name == "--version"           ? &a.Version
                                                     : nullptr;
        // --leave1 appends to Selections instead of setting a bool, because it may be repeated,
        // each time after its own --selectby. --quit is accepted and ignored. A value given after
        // "=" to any of these is an error.
        if (flag != nullptr || name == "--leave1" || name == "--quit") {
            if (inlineValue)
                return fail(QStringLiteral("%1 takes no value.").arg(Text(name)));
            if (flag != nullptr)
                *flag = true;
            else if (name == "--leave1")
                a.Run.Selections.push_back(sbcLeave1);
            // "--quit" is what this program always does.
            continue;
        }

        // Single-path options. A later occurrence overwrites an earlier one, and an empty path
        // such as "--xml=" is refused.
        std::string* path = name == "--folder"             ? &a.Run.Folder
                            : name == "--xml"              ? &a.Run.Xml
                            : name == "--json"             ? &a.Json
                            : name == "--csv"              ? &a.Csv
                            : name == "--settings"         ? &a.Settings
                            : name == "--moveto"           ? &a.Run.MoveTo
                            : name == "--export-decisions" ? &a.ExportDecisions
                            : name == "--import-decisions" ? &a.ImportDecisions
                                                           : nullptr;
        if (path != nullptr) {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a path");
            *path = (*v)[0];
            continue;
        }
        // Takes the two arguments that follow. The "=" form always fails here because values
        // refuses one inline value for two.
        if (name == "--compare") {
            const auto v = values(2);
            if (!v || (*v)[0].empty() || (*v)[1].empty())
                return missing("two files");
            a.Compare = *v;
            continue;
        }
        if (name == "--diff-image") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a path");
            a.DiffImage = (*v)[0];
            continue;
        }
        if (name == "--opencl") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a device: auto, an index or a name from --list-devices");
            a.OpenCL = (*v)[0];
            continue;
        }
        if (name == "--preset") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a preset name: default, photo or exact");
            // FindSearchPreset gives nullptr for an unknown name, which ends the parse with its
            // message.
            a.Run.Preset = FindSearchPreset((*v)[0]);
            if (a.Run.Preset == nullptr)
                return fail(UnknownPresetText((*v)[0]));
            continue;
        }
        if (name == "--priority") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a priority: normal, low or idle");
            TWorkPriority priority{};
            // ParseWorkPriority fills priority only on success; on failure its own message text is
            // used.
            if (!ParseWorkPriority((*v)[0], &priority))
                return fail(BadPriorityText((*v)[0]));
            a.Run.Priority = priority;
            continue;
        }
        if (name == "--keep" || name == "--keep-set") {
            // --keep and --keep-set exclude each other, and a second occurrence of the same one is
            // refused too.
            if (a.Keep || a.KeepSet)
                return fail(QStringLiteral("Give one of --keep and --keep-set, once."));
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing(name == "--keep" ? "rules such as dimensions,filesize"
                                                : "the name of a saved rule set");
            // A saved set is kept by name only; it is not looked up while parsing.
            if (name == "--keep-set") {
                a.KeepSet = (*v)[0];
                continue;
            }
            std::string reason;
            a.Keep = ParseKeepRules((*v)[0], &reason);
            if (!a.Keep)
                return fail(QStringLiteral("Bad value for --keep: %1.").arg(Text(reason)));
            continue;
        }
        // The same parse serves both bounds; the conditional on the left picks which optional
        // field receives the value.
        if (name == "--min-score" || name == "--max-score") {
            const auto v = values(1);
            if (!v)
                return missing("a percentage, 0 to 100");
            const std::string& text = (*v)[0];
            double percent = -1;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), percent);
            // The test is written as !(in range) so that a NaN from the text "nan", which
            // from_chars accepts, also fails. "inf" fails the upper bound and "50%" fails the
            // end-pointer test.
            if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
                !(percent >= 0 && percent <= 100))
                return bad(text, "a percentage, 0 to 100");
            (name == "--min-score" ? a.MinScore : a.MaxScore) = percent;
            continue;
        }
        // Repeatable: every --against adds another folder.
        if (name == "--against") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a folder");
            a.Run.Against.push_back((*v)[0]);
            continue;
        }
        if (name == "--reference") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a folder");
            a.ReferenceFolders.push_back((*v)[0]);
            continue;
        }
        // Both numbers are parsed before either is checked, and the first bad one is the one
        // reported. X and Y are stored only together.
        if (name == "--size") {
            const auto v = values(2);
            if (!v)
                return missing("two numbers, X and Y");
            const auto x = Integer((*v)[0], MinResample, MaxResample);
            const auto y = Integer((*v)[1], MinResample, MaxResample);
            if (!x)
                return bad((*v)[0], "10 to 10000");
            if (!y)
                return bad((*v)[1], "10 to 10000");
            a.ResampleX = x;
            a.ResampleY = y;
            continue;
        }
        // Four values in the order alpha, red, green, blue. Each one must lie in 0..MaxTolerance,
        // and the first bad value is reported.
        if (name == "--tolerance") {
            const auto v = values(4);
            if (!v)
                return missing("four numbers, alpha, red, green and blue");
            std::array<int, 4> t{};
            for (size_t k = 0; k < 4; ++k) {
                const auto n = Integer((*v)[k], 0, MaxTolerance);
                if (!n)
                    return bad((*v)[k], "0 to 100");
                t[k] = *n;
            }
            a.Tolerances = t;
            continue;
        }
        // Integer options with one value each, matched by name. Target points into a, so a match
        // writes straight into the result.
        struct TNumber {
            const char* Name;
            std::optional<int>* Target;
            int Low, High;
            const char* Range;
        };
        const TNumber numbers[] = {
            {"--filter", &a.Filter, 0, ResamplerCount - 1, "0 to 5"},
            {"--difference", &a.Difference, 0, MaxDifference, "0 to 900"},
            {"--threads", &a.Threads, 1, 1024, "1 to 1024"},
        };
        const auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                         [&](const TNumber& n) { return name == n.Name; });
        // Only the last occurrence of each of these options counts, because Target is overwritten.
        if (number != std::end(numbers)) {
            const auto v = values(1);
            if (!v)
                return missing("a number");
            const auto n = Integer((*v)[0], number->Low, number->High);
            if (!n)
                return bad((*v)[0], number->Range);
            *number->Target = n;
            continue;
        }
        // Splits the lowercased list at commas and strips a leading "." or "*." from each entry,
        // so ".JPG" and "*.jpg" both give "jpg".
        if (name == "--types") {
            const auto v = values(1);
            if (!v || (*v)[0].empty())
                return missing("a list such as jpg,png");
            std::vector<std::string> types;
            std::string list = Lower((*v)[0]);
            size_t start = 0;
            // The loop runs while start <= size, so an empty last entry is still seen. "jpg,"
            // yields "jpg", then start 4 equals the size, the empty entry follows, and the list is
            // rejected. "jpg,,png" is rejected the same way.
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                std::string type = list.substr(start, comma - start);
                if (!type.empty() && type.front() == '.')
                    type.erase(0, 1);
                if (!type.empty() && type.rfind("*.", 0) == 0)
                    type.erase(0, 2);
                if (type.empty())
                    return bad((*v)[0], "a comma-separated list of picture types");
                const auto& table = FileTypeTable();
                // A type is known when it equals a table extension with its first two characters
                // dropped, compared in lower case.
                const bool known = std::any_of(table.begin(), table.end(), [&](const auto& e) {
                    return Lower(std::string(e.Extension).substr(2)) == type;
                });
                if (!known)
                    return fail(QStringLiteral("Unknown picture type \"%1\".").arg(Text(type)));
                types.push_back(type);
                start = comma + 1;
            }
            a.Types = types;
            continue;
        }
        // Anything starting with "-" is an unknown option. Anything else is a stray argument,
        // since folders and files always come as option values.
        if (name.rfind("-", 0) == 0)
            return fail(QStringLiteral("Unknown option %1.").arg(Text(raw)));
        return fail(QStringLiteral("Unexpected argument \"%1\".").arg(Text(raw)));
    }
    // Checked after the loop so that --opencl-low-memory is accepted whether --opencl comes before
    // or after it.
    if (a.OpenCLLowMemory && !a.OpenCL)
        return fail(QStringLiteral("--opencl-low-memory needs --opencl DEVICE."));
    return a;
}

} // namespace qvx
