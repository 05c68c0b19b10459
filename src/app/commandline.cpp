#include "app/commandline.h"

#include <algorithm>
#include <cctype>

namespace qvx {

namespace {
bool Is(const std::string& argument, const char* option) {
    const std::string o(option);
    return argument.size() == o.size() &&
           std::equal(argument.begin(), argument.end(), o.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}
} // namespace

TCommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLineOptions o;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const std::string next = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (Is(a, "--folder"))
            o.Folder = next;
        else if (Is(a, "--xml"))
            o.Xml = next;
        else if (Is(a, "--moveto"))
            o.MoveTo = next;
        else if (Is(a, "--delete"))
            o.Delete = true;
        else if (Is(a, "--nocountwarning"))
            o.NoCountWarning = true;
        else if (Is(a, "--quit"))
            o.Quit = true;
        else if (Is(a, "--selectby=filesize"))
            o.Selections.push_back(sbcFileSize);
        else if (Is(a, "--selectby=dimensions"))
            o.Selections.push_back(sbcDimensions);
        else if (Is(a, "--selectby=earlierdate"))
            o.Selections.push_back(sbcFileTimeEarlier);
        else if (Is(a, "--selectby=earlierexifdate"))
            o.Selections.push_back(sbcEXIFEarlier);
        else if (Is(a, "--leave1"))
            o.Selections.push_back(sbcLeave1);
    }
    return o;
}

} // namespace qvx
