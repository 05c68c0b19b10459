/*
 * Moves the search options between the settings file, the ranges of the dialog's controls and the
 * parameters a search uses. ReadSearchOptions starts from base, overlays each stored key and then
 * passes the result through ClampedSearchOptions. CompareParametersOf clamps again, so options
 * from any client give parameters in range. The match options go through one table of member
 * pointers and keys, so reading, writing and the dialog handle the same five entries in the same
 * order.
 */
#include "settings/searchoptions.h"

#include "settings/inifile.h"
#include "settings/settingsstore.h"

#include <algorithm>

namespace qvx {

// Row indexes the table directly and must be 0 to 3, in the same order as
// TSearchOptions::Tolerances.
const QString& ToleranceKey(int row) {
    static const QString* keys[4] = {&ini::AlphaTolerance, &ini::RedTolerance, &ini::GreenTolerance,
                                     &ini::BlueTolerance};
    return *keys[row];
}

// Reading and writing both loop over this table, so an entry added here is stored and loaded with
// no other change.
const std::array<TMatchOptionEntry, MatchOptionCount>& MatchOptionTable() {
    static const std::array<TMatchOptionEntry, MatchOptionCount> table{{
        {&TMatchOptions::RotationsAndMirrors, &ini::RotatedAndMirrored,
         "Also finds copies turned by 90, 180 or 270 degrees or mirrored."},
        {&TMatchOptions::ExifOrientation, &ini::ApplyExifOrientation,
         "Turns each picture upright by its EXIF orientation tag before it is compared."},
        {&TMatchOptions::GreyCopies, &ini::GreyCopies,
         "Also finds grey copies of colour pictures by comparing brightness alone."},
        {&TMatchOptions::TransparentPictures, &ini::TransparentPictures,
         "Ignores colour under fully transparent pixels and also matches copies flattened over "
         "white or black."},
        {&TMatchOptions::NoChaining, &ini::GroupsWithoutChaining,
         "Each group is one picture and the pictures that match it directly, so groups do not "
         "chain."},
    }};
    return table;
}

void WriteMatchOptions(TIniFile& ini, const TMatchOptions& match) {
    // Each entry's flag is reached through its member pointer and written under its own key.
    for (const TMatchOptionEntry& entry : MatchOptionTable())
        ini.WriteBool(ini::MoreMatching, *entry.Key, match.*entry.Member);
}

void WriteQuickScan(TIniFile& ini, bool quick) {
    ini.WriteBool(ini::Options, ini::QuickScan, quick);
}

namespace {
const QString CompanionSection = QStringLiteral("Companion files");
const QString CompanionsKey = QStringLiteral("Act on companion files");
const QString KeepSidecarEditsKey = QStringLiteral("Keep sidecar ratings and labels");
} // namespace

void WriteCompanionOptions(TIniFile& ini, const TSearchOptions& options) {
    ini.WriteBool(CompanionSection, CompanionsKey, options.Companions);
    ini.WriteBool(CompanionSection, KeepSidecarEditsKey, options.KeepSidecarEdits);
}

// The priority is stored as its name, not a number; ReadSearchOptions parses it back.
void WriteSearchPriority(TIniFile& ini, TWorkPriority priority) {
    ini.WriteString(ini::Misc, ini::SearchPriority,
                    QString::fromLatin1(WorkPriorityName(priority)));
}

// For example ResampleX 5 becomes 10 and Difference 1200 becomes 900.
TSearchOptions ClampedSearchOptions(TSearchOptions options) {
    options.ResampleX = std::clamp(options.ResampleX, MinResample, MaxResample);
    options.ResampleY = std::clamp(options.ResampleY, MinResample, MaxResample);
    // An out-of-range filter index is not moved to the nearest filter but set to -1, so no filter
    // is selected.
    if (options.Resampler < 0 || options.Resampler >= ResamplerCount)
        options.Resampler = -1;
    options.Difference = std::clamp(options.Difference, 0, MaxDifference);
    for (int& tolerance : options.Tolerances)
        tolerance = std::clamp(tolerance, 0, MaxTolerance);
    options.CacheSizeLimitMB =
        std::clamp(options.CacheSizeLimitMB, MinCacheSizeLimitMB, MaxCacheSizeLimitMB);
    return options;
}

TSearchOptions ReadSearchOptions(const TIniFile& ini, const TSearchOptions& base) {
    TSearchOptions options = base;
    // Keys are "File type 0", "File type 1", ...; a missing key leaves the type enabled.
    for (int n = 0; n < FileTypeCount; ++n)
        options.FileTypes[static_cast<size_t>(n)] =
            ini.ReadBool(ini::FileTypes, ini::FileTypePrefix + QString::number(n), true);
    // A file without a Version key reads as version 1, so its sizes are ignored and base's values
    // stay.
    if (ini.ReadInteger(ini::Misc, ini::Version, 1) > 1) {
        options.ResampleX = ini.ReadInteger(ini::CompareOptions, ini::ResampleX, base.ResampleX);
        options.ResampleY = ini.ReadInteger(ini::CompareOptions, ini::ResampleY, base.ResampleY);
    }
    options.Resampler = ini.ReadInteger(ini::CompareOptions, ini::Resampler, base.Resampler);
    options.Difference =
        ini.ReadInteger(ini::CompareOptions, ini::PixelDifference, base.Difference);
    for (int i = 0; i < 4; ++i)
        options.Tolerances[size_t(i)] =
            ini.ReadInteger(ini::CompareOptions, ToleranceKey(i), base.Tolerances[size_t(i)]);
    // From here on, missing keys take fixed defaults, not base's values, so base affects only
    // sizes, filter, difference and tolerances.
    options.UseOpenCL = ini.ReadBool(ini::CompareOptions, ini::UseOpenCL, false);
    for (const TMatchOptionEntry& entry : MatchOptionTable())
        options.Match.*entry.Member = ini.ReadBool(ini::MoreMatching, *entry.Key, false);
    options.UseCache = ini.ReadBool(ini::Cache, ini::UseCache, true);
    options.CacheSizeLimitMB =
        ini.ReadInteger(ini::Cache, ini::CacheSizeLimitMB, DefaultCacheSizeLimitMB);
    options.QuickScan = ini.ReadBool(ini::Options, ini::QuickScan, false);
    options.Companions = ini.ReadBool(CompanionSection, CompanionsKey, true);
    options.KeepSidecarEdits = ini.ReadBool(CompanionSection, KeepSidecarEditsKey, false);
    // The UTF-8 bytes are kept in a named local so the string_view passed to ParseWorkPriority
    // stays valid during the call.
    const QByteArray priority = ini.ReadString(ini::Misc, ini::SearchPriority, QString()).toUtf8();
    if (!ParseWorkPriority(std::string_view(priority.constData(), size_t(priority.size())),
                           &options.Priority))
        options.Priority = TWorkPriority::Idle;
    // Clamping last brings values edited by hand in the file back into range.
    return ClampedSearchOptions(options);
}

QStringList EnabledExtensionsOf(const TSearchOptions& options) {
    QStringList extensions;
    const auto& table = FileTypeTable();
    for (int n = 0; n < FileTypeCount; ++n) {
        // A type whose library is missing is switched off whatever the settings say.
        if (options.FileTypes[static_cast<size_t>(n)] && FileTypeAvailable(n))
            extensions.append(QString::fromLatin1(table[static_cast<size_t>(n)].Extension).mid(1));
    }
    return extensions;
}

TCompareParameters CompareParametersOf(const TSearchOptions& raw) {
    // Clamped again because raw may come from a client that never went through ReadSearchOptions.
    const TSearchOptions options = ClampedSearchOptions(raw);
    TCompareParameters p;
    p.Mode = 1;
    p.ResampleX = options.ResampleX;
    p.ResampleY = options.ResampleY;
    // The "none" filter, -1, becomes 0 here.
    p.Resampler = std::max(0, options.Resampler);
    p.AllowedDifferentPixels =
        ComputeAllowedDifferentPixels(p.ResampleX, p.ResampleY, options.Difference);
    // Tolerances were clamped to 0 to 100 above, so narrowing them to uint8_t keeps their values.
    p.AlphaTolerance = static_cast<uint8_t>(options.Tolerances[0]);
    p.RedTolerance = static_cast<uint8_t>(options.Tolerances[1]);
    p.GreenTolerance = static_cast<uint8_t>(options.Tolerances[2]);
    p.BlueTolerance = static_cast<uint8_t>(options.Tolerances[3]);
    p.Match = options.Match;
    p.Quick = options.QuickScan;
    return p;
}

} // namespace qvx
