/*
 * Reads the options of an unattended run from the raw argument list in one pass. Each argument is
 * compared, ignoring ASCII case, against a fixed table of options. A value option copies the
 * argument that follows it but does not consume it. An unknown preset or a bad priority does not
 * stop the loop: it sets Error to text from the two message functions below, so a later bad value
 * replaces an earlier message.
 */
#include "app/commandline.h"

#include "settings/presets.h"

#include <algorithm>
#include <cctype>

namespace qvx {

namespace {
// The option literal must be written in lower case, because only the argument's characters are
// lowered. Lengths must match, so "--folders" never matches "--folder". The unsigned char cast
// keeps tolower defined for bytes above 127.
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
        // At the end of the list the value is empty, so a trailing "--folder" leaves Folder empty.
        const std::string next = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        // Each argument matches at most one option. "--against" and the selection options append,
        // while every other option overwrites the value set before it.
        if (Is(a, "--folder"))
            o.Folder = next;
        else if (Is(a, "--against"))
            o.Against.push_back(next);
        else if (Is(a, "--xml"))
            o.Xml = next;
        else if (Is(a, "--moveto"))
            o.MoveTo = next;
        else if (Is(a, "--open-results"))
            o.OpenResults = next;
        else if (Is(a, "--delete"))
            o.Delete = true;
        else if (Is(a, "--nocountwarning"))
            o.NoCountWarning = true;
        else if (Is(a, "--quit"))
            o.Quit = true;
        else if (Is(a, "--quick"))
            o.Quick = true;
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
        else if (Is(a, "--preset")) {
            // An unknown name leaves Preset null and keeps looping.
            o.Preset = FindSearchPreset(next);
            if (o.Preset == nullptr)
                o.Error = UnknownPresetText(next);
        } else if (Is(a, "--priority")) {
            TWorkPriority priority{};
            // Priority is set only when parsing succeeds, so a bad value keeps any valid priority
            // given earlier.
            if (ParseWorkPriority(next, &priority))
                o.Priority = priority;
            else
                o.Error = BadPriorityText(next);
        }
    }
    return o;
}

QString UnknownPresetText(const std::string& name) {
    return QStringLiteral("Unknown preset \"%1\"; the presets are: %2.")
        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
             SearchPresetNames());
}

QString BadPriorityText(const std::string& value) {
    return QStringLiteral("Bad value for --priority: \"%1\" (normal, low or idle).")
        .arg(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

} // namespace qvx
