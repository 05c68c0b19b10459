#pragma once
/// The command-line search, shared by quorvex-cli and each process of quorvex-mpi: the options,
/// the search, its outputs and follow-up actions, exit statuses (ecOK, ...).

#include <string>
#include <vector>

namespace qvx {

class TSearchSpread;

/// What differs between the programs that run it.
struct TCliProgram {
    const char* Name = "quorvex-cli";
    /// With several processes searching together: only the leader reports and writes files;
    /// options that act on files or need a person are refused.
    TSearchSpread* Spread = nullptr;
};

/// Runs the command line (arguments without the program name) to its exit status.
int RunCliSearch(const std::vector<std::string>& arguments, const TCliProgram& program);

/// After the QCoreApplication is made: its names, Qt's messages (only a fatal one is shown),
/// the decoders' own messages silenced, and Ctrl-C and SIGTERM stopping the search at its next
/// wait (a second one ends the process).
void SetUpCliProcess();

} // namespace qvx
