// quorvex-decoder: decodes pictures for Quorvex in a confined process of its own, so that a
// damaged file costs one picture and never the program. Started by the program only.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "picture/decoding/decoderhelper.h"

int main(int argc, char** argv) {
    qvx::TDecoderHelperOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--socket" && hasValue)
            options.Socket = std::atoi(argv[++i]);
        else if (argument == "--parent" && hasValue)
            options.Parent = static_cast<pid_t>(std::atol(argv[++i]));
        else if (argument == "--budget" && hasValue)
            options.MemoryBudget = std::atoll(argv[++i]);
        else if (argument == "--idle")
            options.IdlePriority = true;
        else if (argument == "--test-markers")
            options.TestMarkers = true;
        else {
            std::fprintf(stderr, "quorvex-decoder is started by Quorvex, not by hand.\n");
            return 2;
        }
    }
    if (options.Parent <= 0 || options.Socket < 3) {
        std::fprintf(stderr, "quorvex-decoder is started by Quorvex, not by hand.\n");
        return 2;
    }
    return qvx::RunDecoderHelper(options);
}
