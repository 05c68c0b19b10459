#pragma once
// Options of an unattended run, read from the raw arguments (native bytes).

#include "platform/system.h"
#include "results/selection.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qvx {

struct TSearchPreset;

struct TCommandLineOptions {
    std::string Folder; ///< "--folder"; empty: no search
    /// "--against", repeatable: collection folders the new pictures are checked against.
    std::vector<std::string> Against;
    std::string Xml;    ///< "--xml"
    std::string MoveTo; ///< "--moveto"
    /// "--open-results": saved results opened in place of a search.
    std::string OpenResults;
    bool Delete = false;
    bool NoCountWarning = false;
    bool Quit = false;
    bool Quick = false;                        ///< "--quick": a quick scan for this run
    std::vector<TSelectByCriteria> Selections; ///< in argument order
    /// "--preset NAME": replaces the settings' values it holds; options given as well win.
    const TSearchPreset* Preset = nullptr;
    std::optional<TWorkPriority> Priority; ///< "--priority normal|low|idle"
    QString Error; ///< an unknown preset or priority; the run ends with ecBadArguments
};

/// Exit status of a run with "--quit".
enum TExitCode { ecOK = 0, ecBadArguments = 1, ecActionFailed = 2, ecAborted = 3 };

/// Applies the option table to every argument (program name excluded). Options match without
/// regard to ASCII letter case; a value option takes the next argument (empty when none), and
/// that argument is still tested as an option itself; the last value given counts. Other
/// arguments are left alone, but a preset or priority that does not exist sets Error.
TCommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments);

/// The message for an unknown "--preset" value, which lists the names.
QString UnknownPresetText(const std::string& name);
/// The message for a bad "--priority" value.
QString BadPriorityText(const std::string& value);

} // namespace qvx
