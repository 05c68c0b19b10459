#include "settings/presets.h"

#include <algorithm>
#include <cctype>

namespace qvx {

const std::array<TSearchPreset, SearchPresetCount>& SearchPresets() {
    static constexpr std::array<TSearchPreset, SearchPresetCount> presets{{
        {"default",
         "Default",
         DefaultResample,
         DefaultResample,
         DefaultResampler,
         DefaultDifference,
         {DefaultTolerance, DefaultTolerance, DefaultTolerance, DefaultTolerance},
         false},
        // Chosen on tiles of photographs with known near-copies (bench/presets.sh, 2000 and
        // 10 000 pictures): against the defaults it keeps 80 % of the near-copy pairs found and
        // reports an eighth to a fiftieth as many pairs, six to twenty times as many of them
        // true. The defaults, and chaining, join every dark sky or pale wall into one group.
        {"photo",
         "Photo library",
         DefaultResample,
         DefaultResample,
         DefaultResampler,
         20,
         {DefaultTolerance, DefaultTolerance, DefaultTolerance, DefaultTolerance},
         true},
        // Only compare bitmaps that are equal pixel for pixel.
        {"exact",
         "Exact copies only",
         DefaultResample,
         DefaultResample,
         DefaultResampler,
         0,
         {0, 0, 0, 0},
         false},
    }};
    return presets;
}

const TSearchPreset* FindSearchPreset(std::string_view name) {
    for (const TSearchPreset& preset : SearchPresets()) {
        const std::string_view candidate(preset.Name);
        if (name.size() == candidate.size() &&
            std::equal(name.begin(), name.end(), candidate.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return &preset;
    }
    return nullptr;
}

QString SearchPresetNames() {
    QStringList names;
    for (const TSearchPreset& preset : SearchPresets())
        names.append(QString::fromLatin1(preset.Name));
    return names.join(QStringLiteral(", "));
}

void ApplySearchPreset(const TSearchPreset& preset, TSearchOptions& options) {
    options.ResampleX = preset.ResampleX;
    options.ResampleY = preset.ResampleY;
    options.Resampler = preset.Resampler;
    options.Difference = preset.Difference;
    options.Tolerances = preset.Tolerances;
    options.Match.NoChaining = preset.NoChaining;
}

bool MatchesSearchPreset(const TSearchPreset& preset, const TSearchOptions& options) {
    return options.ResampleX == preset.ResampleX && options.ResampleY == preset.ResampleY &&
           options.Resampler == preset.Resampler && options.Difference == preset.Difference &&
           options.Tolerances == preset.Tolerances && options.Match.NoChaining == preset.NoChaining;
}

} // namespace qvx
