// Keep-the-best rules: the text form, and rule chains against hand-built groups whose file
// facts come from the table (ties at each level, reference members, missing EXIF dates,
// vanished files); rule sets stored in the settings file.

#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/keeprules.h"
#include "settings/filetypes.h"
#include "settings/inifile.h"
#include "settings/rulesets.h"

namespace qvx {
// PrintTo for TMemberRef comes from the selection tests, in the same binary.
void PrintTo(const TMemberRef& m, std::ostream* os);

namespace {

// One member: its path, what the list knows and what its file says. Size -1: the file is gone.
struct TFake {
    // Path is the key in TFakeFiles::ByPath, so paths must differ across every group given to one
    // ApplyKeepRules call; a repeated path would overwrite the earlier member's facts.
    std::string Path;
    int32_t Width = 100, Height = 100;
    // Size is also the fact that the filesize rule ranks: in the "vanished files" case /c at 20
    // beats /b at 10, and /a at -1 takes no part.
    int64_t Size = 1000;
    double Time = 45000;                  // modification date
    // nullopt stands for a probe with no answer at all; in the "no member has an EXIF date" case
    // one member has 0 and the other nullopt, so exif ties and filesize (7 over 5) decides.
    std::optional<double> Exif = 44000.0; // 0: none, -700000: a block without a date
    // Passed through as the member's last field; the "score" case shows that the lowest value is
    // kept and that -1 ranks last.
    int32_t Differing = 3;
    bool Reference = false;
};

struct TFakeGroup {
    std::vector<TFake> Members;
    // Copies only what the list knows (path, dimensions, reference flag, Differing); size, time
    // and EXIF reach the rules only through the probes.
    TSelectionGroup View() const {
        TSelectionGroup group;
        for (const TFake& m : Members)
            group.push_back({m.Path, m.Width, m.Height, m.Reference, m.Differing});
        return group;
    }
};

// Probes answering from the groups, counting how often each fact of each file is asked.
struct TFakeFiles {
    // Each test fills this from its groups before applying rules; at() throws for a path that was
    // never added, so every member path must be registered.
    std::map<std::string, TFake> ByPath;
    std::map<std::string, int> ExifAsked;
    // The lambdas capture this, so the TFakeFiles must outlive the probes; each test keeps it as a
    // local for the whole call.
    TSelectionProbes Probes() {
        TSelectionProbes probes;
        probes.FileSize = [this](const std::string& p) { return ByPath.at(p).Size; };
        probes.FileTime = [this](const std::string& p) -> std::optional<double> {
            const TFake& f = ByPath.at(p);
            // A vanished file (Size below 0) has no modification time either, so the FileTime and
            // FileSize probes agree.
            return f.Size < 0 ? std::nullopt : std::optional<double>(f.Time);
        };
        probes.ExifDate = [this](const std::string& p) {
            // Counted before the lookup; FactsAreAskedOnlyWhileMembersAreTied compares the whole
            // map, so any extra read or any read of an eliminated member shows up.
            ++ExifAsked[p];
            return ByPath.at(p).Exif;
        };
        return probes;
    }
};

// On a parse failure the test is marked failed with the text and the parser's message, but keeps
// going on an empty rule list.
TKeepRules Rules(const std::string& text) {
    std::string error;
    const std::optional<TKeepRules> rules = ParseKeepRules(text, &error);
    EXPECT_TRUE(rules.has_value()) << text << ": " << error;
    return rules.value_or(TKeepRules{});
}

TEST(KeepRules, TextReadsAndPrintsBack) {
    struct TCase {
        std::string Text, Printed;
    };
    const std::vector<TCase> cases{
        {"dimensions,filesize,folder=/photos/main,format=raw/jpg/png",
         "dimensions,filesize,folder=/photos/main,format=raw/jpg/png"},
        {" Dimensions , FILESIZE,oldest,newest,exif,score", "dimensions,filesize,oldest,newest,"
                                                            "exif,score"},
        {"folder=/a:/b/c", "folder=/a:/b/c"},
        {"folder=/with%2Ccomma:/with%3Acolon/%25", "folder=/with%2Ccomma:/with%3Acolon/%25"},
        {"path=*/edited/*,notpath=*.tmp%2C*", "path=*/edited/*,notpath=*.tmp%2C*"},
        {"format=.JPEG/Tiff", "format=jpeg/tiff"},
    };
    // Each case checks two things: the printed form lowercases names, drops spaces and a leading
    // dot in formats, and keeps percent escapes; and parsing the printed form gives back equal
    // rules.
    for (const TCase& c : cases) {
        const TKeepRules rules = Rules(c.Text);
        EXPECT_EQ(KeepRulesText(rules), c.Printed) << c.Text;
        EXPECT_EQ(Rules(KeepRulesText(rules)), rules) << c.Text;
    }
    const TKeepRules escaped = Rules("folder=/with%2Ccomma:/with%3Acolon");
    ASSERT_EQ(escaped.size(), 1u);
    // Values hold the decoded text: %2C becomes a comma and %3A a colon, while the bare colon
    // between them separates the two folders.
    EXPECT_EQ(escaped[0].Values, (std::vector<std::string>{"/with,comma", "/with:colon"}));
}

TEST(KeepRules, BadTextSaysWhyAndNamesTheRules) {
    struct TCase {
        std::string Text, Says;
        bool NamesRules;
    };
    const std::vector<TCase> cases{
        {"", "no keep rule", true},
        {"dimensions,,filesize", "empty keep rule", true},
        {"biggest", "unknown keep rule \"biggest\"", true},
        {"filesize=large", "takes no value", true},
        {"folder=", "needs a value", true},
        {"folder", "needs a value", true},
        {"folder=photos/main", "not an absolute path", false},
        {"folder=/a::/b", "empty folder", false},
        {"format=raw/xyz", "unknown format \"xyz\"", false},
        {"format=jpg//png", "empty format", false},
    };
    for (const TCase& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseKeepRules(c.Text, &error).has_value()) << c.Text;
        EXPECT_NE(error.find(c.Says), std::string::npos) << c.Text << ": " << error;
        // Only errors about a rule as a whole list the rule names; errors inside a folder or
        // format value do not.
        EXPECT_EQ(error.find(KeepRuleNames()) != std::string::npos, c.NamesRules)
            << c.Text << ": " << error;
    }
    EXPECT_NE(KeepRuleNames().find("dimensions, filesize, oldest, newest, exif, score, folder="),
              std::string::npos);
}

TEST(KeepRules, RawFormatsAreTheFileTypesTable) {
    // Every RAW type the program reads ranks first under "raw"; a JPEG does not.
    for (const TFileTypeEntry& entry : FileTypeTable()) {
        // The first two characters of each table extension are dropped before the rest is appended
        // after "/x/b.".
        const std::string extension = std::string(entry.Extension).substr(2);
        const bool raw = std::string(entry.Description).find("RAW") != std::string::npos;
        TFakeFiles files;
        const TFakeGroup group{{{"/x/a.jpg"}, {"/x/b." + extension}}};
        for (const TFake& f : group.Members)
            files.ByPath[f.Path] = f;
        const TKeepResult result =
            ApplyKeepRules({group.View()}, Rules("format=raw"), files.Probes());
        // When b is not a RAW type, format=raw ties and the first member, index 0, is kept, the
        // same outcome as the tie case in ChainsAgainstGroups.
        EXPECT_EQ(result.Kept[0], raw ? 1u : 0u) << extension;
    }
}

TEST(KeepRules, ChainsAgainstGroups) {
    struct TCase {
        std::string Name, Rules;
        TFakeGroup Group;
        // nullopt means no member is kept; Selected lists member indices within the first group,
        // and Flagged marks that group.
        std::optional<size_t> Kept;
        std::vector<size_t> Selected;
        bool Flagged = false;
    };
    // Worked example for the first case: /b has 200x100 = 20000 pixels against 10000 for /a, so /b
    // wins despite /a's 9000 bytes. In the second, 200x100 and 100x200 tie on area, and filesize
    // picks /b (900 over 10).
    const std::vector<TCase> cases{
        {"dimensions decides",
         "dimensions,filesize",
         {{{"/a", 100, 100, 9000}, {"/b", 200, 100, 10}, {"/c", 50, 50}}},
         1,
         {0, 2}},
        {"a dimensions tie goes to the larger file",
         "dimensions,filesize",
         {{{"/a", 200, 100, 10}, {"/b", 100, 200, 900}, {"/c", 50, 50, 9999}}},
         1,
         {0, 2}},
        {"a tie on every rule keeps the first",
         "dimensions,filesize",
         {{{"/a"}, {"/b"}, {"/c"}}},
         0,
         {1, 2}},
        {"oldest, then newest breaking nothing",
         "oldest,newest",
         {{{"/a", 1, 1, 1, 45002}, {"/b", 1, 1, 1, 45001}, {"/c", 1, 1, 1, 45001}}},
         1,
         {0, 2}},
        {"newest", "newest", {{{"/a", 1, 1, 1, 45002}, {"/b", 1, 1, 1, 45003}}}, 1, {0}},
        {"earliest EXIF; none and a broken block rank last",
         "exif",
         {{{"/a", 1, 1, 1, 1, 0.0},
           {"/b", 1, 1, 1, 1, -700000.0},
           {"/c", 1, 1, 1, 1, 44500.0},
           {"/d", 1, 1, 1, 1, 44600.0}}},
         2,
         {0, 1, 3}},
        {"no member has an EXIF date: the next rule decides",
         "exif,filesize",
         {{{"/a", 1, 1, 5, 1, 0.0}, {"/b", 1, 1, 7, 1, std::nullopt}}},
         1,
         {0}},
        {"lowest score; an uncounted member ranks last",
         "score",
         {{{"/a", 1, 1, 1, 1, 0.0, -1}, {"/b", 1, 1, 1, 1, 0.0, 4}, {"/c", 1, 1, 1, 1, 0.0, 2}}},
         2,
         {0, 1}},
        {"preferred folders in order, at any depth",
         "folder=/keep:/also",
         {{{"/other/a"}, {"/also/b"}, {"/keep/deep/c"}, {"/keeper/d"}}},
         2,
         {0, 1, 3}},
        {"path glob crosses folders",
         "path=*/edited/*",
         {{{"/p/a.jpg"}, {"/p/edited/2020/b.jpg"}}},
         1,
         {0}},
        {"notpath", "notpath=*copy*", {{{"/p/a copy.jpg"}, {"/p/a.jpg"}}}, 1, {0}},
        {"formats in order, spellings of one format alike",
         "format=raw/jpg/png",
         {{{"/p/a.png"}, {"/p/b.JPEG"}, {"/p/c.tif"}}},
         1,
         {0, 2}},
        {"a reference member is never selected, and the group is flagged",
         "dimensions",
         {{{"/r/a", 10, 10, 1, 1, 0.0, 1, true}, {"/b", 20, 20}, {"/c", 5, 5}}},
         1,
         {2},
         true},
        {"the rules keep the reference member: not flagged",
         "dimensions",
         {{{"/b", 20, 20}, {"/r/a", 30, 30, 1, 1, 0.0, 1, true}}},
         1,
         {0}},
        {"vanished files are neither kept nor selected",
         "filesize",
         {{{"/a", 1, 1, -1}, {"/b", 1, 1, 10}, {"/c", 1, 1, 20}}},
         2,
         {1}},
        {"every file gone: nothing happens",
         "dimensions",
         {{{"/a", 1, 1, -1}, {"/b", 1, 1, -1}}},
         std::nullopt,
         {}},
        {"one file left stays", "dimensions", {{{"/a", 9, 9, -1}, {"/b", 1, 1, 5}}}, 1, {}},
    };
    for (const TCase& c : cases) {
        // In the reference case /r/a is smaller, so /b is kept and only /c is selected, since a
        // reference member stays unselected; keeping a non-reference member flags the group.
        SCOPED_TRACE(c.Name);
        TFakeFiles files;
        for (const TFake& f : c.Group.Members)
            files.ByPath[f.Path] = f;
        // A second group behind, so group numbers in the answer are checked too.
        const TFakeGroup tail{{{"/t/x", 10, 10}, {"/t/y", 20, 20}}};
        for (const TFake& f : tail.Members)
            files.ByPath[f.Path] = f;
        // ",dimensions" is added to every chain, so the tail group always keeps /t/y (20x20 over
        // 10x10) and selects /t/x, which is the {1, 0} appended to expected.
        const TKeepResult result = ApplyKeepRules({c.Group.View(), tail.View()},
                                                  Rules(c.Rules + ",dimensions"), files.Probes());
        ASSERT_EQ(result.Kept.size(), 2u);
        EXPECT_EQ(result.Kept[0], c.Kept);
        std::vector<TMemberRef> expected;
        for (const size_t m : c.Selected)
            expected.push_back({0, m});
        expected.push_back({1, 0});
        EXPECT_EQ(result.Selected, expected);
        EXPECT_EQ(result.Flagged, c.Flagged ? std::vector<size_t>{0} : std::vector<size_t>{});
        // Never every member of a group.
        EXPECT_LT(result.Selected.size() - 1, c.Group.Members.size());
    }
}

TEST(KeepRules, FactsAreAskedOnlyWhileMembersAreTied) {
    TFakeFiles files;
    // /a loses on dimensions (100 against 400 pixels); /b and /c tie, go on to exif, tie again on
    // the default date, and the first of them, index 1, is kept.
    const TFakeGroup group{{{"/a", 10, 10}, {"/b", 20, 20}, {"/c", 20, 20}}};
    for (const TFake& f : group.Members)
        files.ByPath[f.Path] = f;
    const TKeepResult result =
        ApplyKeepRules({group.View()}, Rules("dimensions,exif,exif"), files.Probes());
    EXPECT_EQ(result.Kept[0], 1u);
    // "/a" lost on dimensions: its EXIF block is never read; the others once each.
    EXPECT_EQ(files.ExifAsked, (std::map<std::string, int>{{"/b", 1}, {"/c", 1}}));

    // Stop is already requested, so the call returns with no Kept entries.
    std::atomic<bool> stop{true};
    EXPECT_TRUE(
        ApplyKeepRules({group.View()}, Rules("dimensions"), files.Probes(), &stop).Kept.empty());
}

TEST(KeepRules, MissingFoldersAreNamed) {
    QTemporaryDir dir;
    const std::string there = dir.path().toStdString();
    // Only the folder= value of a folder rule is checked: the temporary folder exists, and its
    // "/gone" child does not.
    const TKeepRules rules = Rules("folder=" + there + ":" + there + "/gone,dimensions");
    EXPECT_EQ(MissingKeepFolders(rules), (std::vector<std::string>{there + "/gone"}));
}

TEST(RuleSets, SavedByNameAndReadBack) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/settings.ini");
    std::vector<TRuleSet> sets;
    StoreRuleSet(sets, {QStringLiteral("Photos"), QStringLiteral("dimensions,filesize")});
    StoreRuleSet(sets, {QStringLiteral("Raw first"), QStringLiteral("format=raw/jpg")});
    // "photos" matches "Photos" regardless of case, so it replaces that set's rules while keeping
    // its name and place; read[0] below shows this.
    StoreRuleSet(sets, {QStringLiteral("photos"), QStringLiteral("score,dimensions")});
    {
        // The inner scope ends the writer before the file is read back.
        TIniFile ini(file);
        WriteRuleSets(ini, sets);
    }
    std::vector<TRuleSet> read = ReadRuleSets(TIniFile(file));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], (TRuleSet{QStringLiteral("Photos"), QStringLiteral("score,dimensions")}));
    // FindRuleSet also ignores case.
    ASSERT_NE(FindRuleSet(read, QStringLiteral("RAW FIRST")), nullptr);
    EXPECT_EQ(FindRuleSet(read, QStringLiteral("raw first"))->Rules,
              QStringLiteral("format=raw/jpg"));
    // A shorter list written over a longer one: what is left behind is not read.
    EXPECT_TRUE(RemoveRuleSet(read, QStringLiteral("photos")));
    // The set is already gone, so nothing matches and false is returned.
    EXPECT_FALSE(RemoveRuleSet(read, QStringLiteral("photos")));
    {
        TIniFile ini(file);
        WriteRuleSets(ini, read);
    }
    read = ReadRuleSets(TIniFile(file));
    // Two sets were written before and only one now; just one is read back.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Name, QStringLiteral("Raw first"));
    EXPECT_EQ(FindRuleSet(read, QStringLiteral("Photos")), nullptr);
}

} // namespace
} // namespace qvx
