#pragma once
// The search options as stored and shown, and the one snapshot a search takes of them. The
// settings dialog, the window's unattended run and the command-line program all go through
// here, so the values a search uses cannot drift between its clients.

#include "picture/cvtypes.h"
#include "platform/system.h"
#include "settings/filetypes.h"

#include <QString>
#include <QStringList>

#include <array>

namespace qvx {

class TIniFile;

inline constexpr int DefaultResample = 75;
inline constexpr int MinResample = 10;
inline constexpr int MaxResample = 10000;
inline constexpr int DefaultDifference = 100;
inline constexpr int MaxDifference = 900;
inline constexpr int DefaultTolerance = 25;
inline constexpr int MaxTolerance = 100;
inline constexpr int DefaultCacheSizeLimitMB = 2048;
inline constexpr int MinCacheSizeLimitMB = 16;
inline constexpr int MaxCacheSizeLimitMB = 1048576; ///< 1 TB

namespace ini {
/// Key in section "Options": decode only what the compare size needs.
inline const QString QuickScan = QStringLiteral("Quick scan");
} // namespace ini

/// Raw values, as the settings file stores them and the dialog's controls hold them.
struct TSearchOptions {
    std::array<bool, FileTypeCount> FileTypes; ///< row N of the file-type table enabled
    int ResampleX = DefaultResample;
    int ResampleY = DefaultResample;
    int Resampler = DefaultResampler;   ///< -1: no filter selected
    int Difference = DefaultDifference; ///< tenths of a percent, 0 to 900
    std::array<int, 4> Tolerances{DefaultTolerance, DefaultTolerance, DefaultTolerance,
                                  DefaultTolerance}; ///< alpha, red, green, blue, 0 to 100
    bool UseOpenCL = false;
    bool UseCache = true;
    int CacheSizeLimitMB = DefaultCacheSizeLimitMB;
    TMatchOptions Match;                          ///< "More matching", all off by default
    TWorkPriority Priority = TWorkPriority::Idle; ///< of the search's workers and helpers
    bool QuickScan = false;        ///< compare bitmaps from scaled decodes and stored previews
    bool Companions = true;        ///< a picture's companion files are trashed and moved with it
    bool KeepSidecarEdits = false; ///< a trashed copy's sidecar ratings go to the kept one's

    TSearchOptions() { FileTypes.fill(true); }
};

/// One opt-in match option as the settings file and the dialog know it.
struct TMatchOptionEntry {
    bool TMatchOptions::*Member;
    const QString* Key; ///< key in section "More matching"; also the check box's text
    const char* Tip;    ///< the check box's tooltip
};
inline constexpr int MatchOptionCount = 5;
/// The options in the dialog's order.
const std::array<TMatchOptionEntry, MatchOptionCount>& MatchOptionTable();

/// Stores the match options in section "More matching".
void WriteMatchOptions(TIniFile& ini, const TMatchOptions& match);

/// Stores the search's priority ("Priority of the search" in "Misc": normal, low or idle).
void WriteSearchPriority(TIniFile& ini, TWorkPriority priority);

/// Stores the quick scan ("Quick scan" in "Options").
void WriteQuickScan(TIniFile& ini, bool quick);

/// Stores Companions and KeepSidecarEdits in section "Companion files" ("Act on companion
/// files", on when missing; "Keep sidecar ratings and labels", off when missing); read by
/// ReadSearchOptions.
void WriteCompanionOptions(TIniFile& ini, const TSearchOptions& options);

/// Reads "File types", "Compare options", "More matching", "Cache", the quick scan and the
/// search's priority the way the settings dialog loads them: a missing file type is enabled, a
/// missing compare option keeps its value from base, a missing cache key takes its default, a
/// missing match option or quick scan is off, a missing or unknown priority is idle, the sizes
/// count only from settings version 2 on, values are clamped to the controls' ranges, and a
/// filter index outside the list selects none (-1).
TSearchOptions ReadSearchOptions(const TIniFile& ini, const TSearchOptions& base = {});

/// Settings-file key of tolerance row 0 to 3 (alpha, red, green, blue).
const QString& ToleranceKey(int row);

/// Clamps every value to its control's range (what a spin box or slider would hold).
TSearchOptions ClampedSearchOptions(TSearchOptions options);

/// Enabled extensions, upper case without the "*", dot included (".JPG"), in table order.
QStringList EnabledExtensionsOf(const TSearchOptions& options);

/// The snapshot a search takes. A search without a selected filter resamples with the box
/// filter (0): FreeImage has no filter for -1 and would decode nothing.
TCompareParameters CompareParametersOf(const TSearchOptions& options);

} // namespace qvx
