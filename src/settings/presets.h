#pragma once
// Named sets of compare options: the settings dialog fills its controls from one, and both
// command lines take one with "--preset NAME". One table, so the three cannot drift apart.

#include "settings/searchoptions.h"

#include <QString>

#include <array>
#include <string_view>

namespace qvx {

struct TSearchPreset {
    const char* Name;  ///< on the command line: "default", "photo", "exact"
    const char* Title; ///< in the dialog: "Default", "Photo library", "Exact copies only"
    int ResampleX, ResampleY;
    int Resampler;
    int Difference;                ///< tenths of a percent
    std::array<int, 4> Tolerances; ///< alpha, red, green, blue
    bool NoChaining;               ///< "Groups without chaining"
};

inline constexpr int SearchPresetCount = 3;
/// "Default" (the program's own values) first.
const std::array<TSearchPreset, SearchPresetCount>& SearchPresets();

/// The preset called name (letter case ignored), or null.
const TSearchPreset* FindSearchPreset(std::string_view name);
/// "default, photo, exact": for the message that rejects an unknown name.
QString SearchPresetNames();

/// Sets the options a preset holds (compare size, filter, difference, tolerances, groups
/// without chaining); the others stay.
void ApplySearchPreset(const TSearchPreset& preset, TSearchOptions& options);
/// Whether options hold exactly the preset's values.
bool MatchesSearchPreset(const TSearchPreset& preset, const TSearchOptions& options);

} // namespace qvx
