// quorvex-cli: one search without a window, for servers, NAS boxes and scripts.

#include "app/clirun.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Paths stay native bytes: taken before Qt sees the arguments.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    QCoreApplication app(argc, argv);
    qvx::SetUpCliProcess();
    return qvx::RunCliSearch(arguments, {});
}
