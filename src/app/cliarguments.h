#pragma once
// Arguments of the command-line program, parsed strictly: an unknown option or a bad value is
// an error with a reason, never a guess.

#include "app/commandline.h"
#include "picture/cvtypes.h"
#include "results/keeprules.h"
#include "settings/searchoptions.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

struct TCliArguments {
    TCommandLineOptions Run; ///< the options the window's command line knows too
    std::string Json;
    std::string Csv;
    std::string Settings;             ///< settings file to read instead of the user's
    std::vector<std::string> Compare; ///< "--compare A B": the two files (native paths)
    std::string DiffImage;            ///< "--diff-image FILE.png", with --compare
    std::optional<int> ResampleX, ResampleY, Filter, Difference, Threads;
    std::optional<std::array<int, 4>> Tolerances;  ///< alpha, red, green, blue
    std::optional<std::vector<std::string>> Types; ///< lower-case extensions without dot
    std::vector<std::string> ReferenceFolders;     ///< "--reference", repeatable
    std::optional<TKeepRules> Keep;                ///< "--keep RULES": keep-the-best rules
    std::optional<std::string> KeepSet;            ///< "--keep-set NAME": a saved rule set
    std::optional<double> MinScore, MaxScore;      ///< "--min-score P", "--max-score P": percent
    bool IdenticalOnly = false;                    ///< "--identical-only"
    bool IgnoreDecisions = false;                  ///< "--ignore-decisions": for this run
    std::string ExportDecisions, ImportDecisions;  ///< "--export-decisions FILE" and import
    bool DryRun = false;
    bool NoCompanions = false; ///< "--no-companions": act on the picture files alone
    bool NoCache = false;      ///< "--no-cache"
    TMatchOptions Match;       ///< turned on by "--rotated", "--exif-orientation", "--grey",
                               ///< "--transparent", "--no-chaining" (the settings file may too)
    bool ListDevices = false;  ///< "--list-devices"
    std::optional<std::string> OpenCL; ///< "--opencl DEVICE": auto, an index or a name
    bool OpenCLLowMemory = false;      ///< "--opencl-low-memory"
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
};

/// The search options of a run: those read from the settings file, then the preset, then the
/// options given (which win over the preset whatever their order), match options added.
void ApplyCliSearchOptions(const TCliArguments& arguments, TSearchOptions& options);

/// The usage line printed with every argument error.
QString CliUsageLine();
/// The whole --help text.
QString CliHelpText();

/// Parses arguments (program name excluded). Option names match without regard to ASCII case;
/// a value may follow as the next argument or after "=". On error returns nullopt and sets
/// *error to the reason.
std::optional<TCliArguments> ParseCliArguments(const std::vector<std::string>& arguments,
                                               QString* error);

} // namespace qvx
