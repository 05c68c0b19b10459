/*
 * Peak resident memory, read from /proc/self/status and divided by 1024.
 */
#include "benchmemory.h"

#include <fstream>
#include <string>

namespace qvx::bench {

double PeakResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // substr(6) drops the label, and stod skips the padding after it.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace qvx::bench
