#pragma once
// Options of an unattended run, read from the raw arguments (native bytes).

#include "results/selection.h"

#include <string>
#include <vector>

namespace qvx {

struct TCommandLineOptions {
    std::string Folder; ///< "--folder"; empty: no search
    std::string Xml;    ///< "--xml"
    std::string MoveTo; ///< "--moveto"
    bool Delete = false;
    bool NoCountWarning = false;
    bool Quit = false;
    std::vector<TSelectByCriteria> Selections; ///< in argument order
};

/// Exit status of a run with "--quit".
enum TExitCode { ecOK = 0, ecBadArguments = 1, ecActionFailed = 2, ecAborted = 3 };

/// Applies the option table to every argument (program name excluded). Options match without
/// regard to ASCII letter case; a value option takes the next argument (empty when none), and
/// that argument is still tested as an option itself; the last value given counts.
TCommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace qvx
