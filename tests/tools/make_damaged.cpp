// Writes damaged picture files for trying decoders out of process, one line per file:
//   make_damaged FOLDER [SEED] [PER_KIND]
// Prints path, kind and damage separated by tabs. The same seed gives the same bytes.

#include "damagedfiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *text && *end == '\0' && text[0] != '-' && value <= max;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long seed = 1, perKind = 8;
    if (argc < 2 || argc > 4 || (argc > 2 && !ParseNumber(argv[2], 0xFFFFFFFFul, seed)) ||
        (argc > 3 && !ParseNumber(argv[3], 1000, perKind))) {
        std::fprintf(stderr, "usage: %s FOLDER [SEED] [PER_KIND]\n", argv[0]);
        return 2;
    }
    const auto files = qvx::test::WriteDamagedSet(argv[1], uint32_t(seed), int(perKind));
    if (files.empty()) {
        std::fprintf(stderr, "%s: cannot write the files into %s\n", argv[0], argv[1]);
        return 1;
    }
    for (const auto& file : files)
        std::printf("%s\t%s\t%s\n", file.Path.c_str(), file.Kind.c_str(), file.Damage.c_str());
    return 0;
}
