#pragma once
// "quorvex-cli --compare A B": whether two files match under the settings given, as a search
// with those settings would decide, and why.

#include "app/cliarguments.h"

#include <QByteArray>

namespace qvx {

/// Exit status of a compare run: ecOK (0) when the two match, 1 bad arguments or a file that
/// does not exist, 2 a file that cannot be decoded (or an output that cannot be written).
inline constexpr int ExitNoMatch = 4;

/// Runs "--compare A B" with arguments as parsed (Compare holds the two files). Prints the
/// answer on standard output, problems on standard error; writes --json and --diff-image.
int RunCompare(const TCliArguments& arguments);

} // namespace qvx
