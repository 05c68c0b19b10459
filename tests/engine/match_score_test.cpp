// The score of each group member: the count the compare stage computed for its best pair
// within the group, the same whichever engine ran; identical files found by their bytes.

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/comparethreads.h"
#include "compare/fastcompare.h"
#include "compare/matchoptions.h"
#include "compare/matchscore.h"
#include "compare/openclbinding.h"
#include "compare/openclcompare.h"
#include "compare/pairdifference.h"
#include "compare_fixtures.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

// Packs four channels into one 32-bit ARGB value, with alpha in the top byte.
uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// No symmetry, so every orientation is a different picture; some transparency on request.
TBitmap32 Drawing(std::mt19937& rng, int width, int height, bool transparent = false) {
    // Writes through ScanLine row by row, unlike the vector-based drawing, and adds no bottom
    // stripe.
    std::uniform_int_distribution<int> colour(0, 255);
    const int r0 = colour(rng), g0 = colour(rng), b0 = colour(rng);
    TBitmap32 bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int r = (r0 + 9 * x) % 256, g = (g0 + 5 * y) % 256, b = (b0 + 3 * (x + 2 * y)) % 256;
            if (x < width / 3 && y < height / 2)
                r = 255 - r, b = 20;
            int a = 255;
            if (transparent && (x + y) % 7 < 3)
                a = x % 2 == 0 ? 0 : 120;
            bitmap.ScanLine(y)[x] = Argb(a, r, g, b);
        }
    }
    return bitmap;
}

// `count` positions (from `first` on, every third) with red moved by 60.
TBitmap32 Spotted(TBitmap32 bitmap, int count, int first = 0) {
    // Positions are first, first + 3, first + 6 and so on, taken modulo the pixel count.
    uint32_t* p = bitmap.Bits();
    const int n = bitmap.Width() * bitmap.Height();
    for (int c = 0; c < count; ++c) {
        uint32_t& q = p[(first + 3 * c) % n];
        const int red = static_cast<int>((q >> 16) & 0xFFu);
        // The mask clears only the red byte; red moves by 60 either way (100 becomes 160, 200
        // becomes 140), which is well beyond the tolerance of 20.
        q = (q & 0xFF00FFFFu) | static_cast<uint32_t>(red < 128 ? red + 60 : red - 60) << 16;
    }
    return bitmap;
}

// The tolerance of 20 on every channel is below the 60-step spots, so each spot counts as one
// differing pixel.
TCompareParameters Parameters(int width, int height, const TMatchOptions& match = {}) {
    TCompareParameters parameters;
    parameters.ResampleX = width;
    parameters.ResampleY = height;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(width, height, 100);
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = 20;
    parameters.Match = match;
    return parameters;
}

// One case: pictures that should form a single group, and the match options under which they do.
struct TScoreCase {
    std::string Name;
    std::vector<TBitmap32> Pictures;
    TMatchOptions Match;
};

// Cases of every way a pair can match, each a group of pictures whose best pairs differ.
std::vector<TScoreCase> ScoreCases() {
    // Every case is built for a square size and a non-square size.
    std::vector<TScoreCase> cases;
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{18, 12}}) {
        // Built with append: GCC 12 at -O3 warns falsely on " " + std::to_string(...).
        std::string size(" ");
        size.append(std::to_string(width)).append("x").append(std::to_string(height));
        // The seed is derived from the size, so both sizes get reproducible but different
        // drawings.
        std::mt19937 rng(static_cast<unsigned>(width * 7 + height));
        const TBitmap32 original = Drawing(rng, width, height);
        const TBitmap32 cutOut = Drawing(rng, width, height, true);
        // A chain: 0-1 differ in 4, 1-2 in 9 more, 0-2 in 13; 3 is 2 apart from 2.
        const TBitmap32 one = Spotted(original, 4);
        // one's spots lie at positions 0, 3, 6, 9 and two adds positions 1, 4, ..., 25; these sets
        // never overlap, so the counts add up to 13.
        const TBitmap32 two = Spotted(one, 9, 1);
        // The fourth picture adds spots at positions 2 and 5, which overlap no earlier spot.
        cases.push_back({"plain chain" + size, {original, one, two, Spotted(two, 2, 2)}, {}});
        cases.push_back({"identical bitmaps" + size, {original, original}, {}});
        TBitmap32 turned, mirrored, grey, flat;
        // Rotate90 is used only for a square; otherwise the picture is first passed through
        // TurnedOf and then rotated by 180.
        Orient(width == height ? original : TurnedOf(original),
               width == height ? TOrientation::Rotate90 : TOrientation::Rotate180, turned);
        Orient(original, TOrientation::MirrorLeftRight, mirrored);
        cases.push_back({"rotated" + size,
                         {original, Spotted(turned, 3), Spotted(original, 6)},
                         {.RotationsAndMirrors = true}});
        cases.push_back(
            {"mirrored" + size, {Spotted(mirrored, 5), original}, {.RotationsAndMirrors = true}});
        // The grey form appears both with two spots and clean, so the original's best pair is the
        // clean grey copy.
        FormOf(original, TMatchForm::Grey, false, grey);
        cases.push_back({"grey" + size, {original, Spotted(grey, 2), grey}, {.GreyCopies = true}});
        FormOf(cutOut, TMatchForm::FlattenedOverWhite, false, flat);
        cases.push_back(
            {"flattened" + size, {cutOut, Spotted(flat, 7)}, {.TransparentPictures = true}});
        // This case mixes a turned copy, a grey copy and a plain spotted copy in one group, with
        // every option on.
        cases.push_back(
            {"all options" + size,
             {original, Spotted(turned, 1), Spotted(grey, 3), one},
             {.RotationsAndMirrors = true, .GreyCopies = true, .TransparentPictures = true}});
    }
    return cases;
}

// Each bitmap's Width * Height pixels are copied in order, so table index i matches pictures[i].
fixture::TTable TableOf(const std::vector<TBitmap32>& pictures) {
    fixture::TTable table;
    for (const TBitmap32& b : pictures)
        table.Add(b.Width(), b.Height(),
                  std::vector<uint32_t>(b.Bits(), b.Bits() + b.Width() * b.Height()));
    return table;
}

std::vector<std::string> NamesOf(const fixture::TTable& table) {
    std::vector<std::string> names;
    for (const TCVObject& object : table.Objects)
        names.emplace_back(object.FileName);
    return names;
}

// The member's expected score: ComparePair's count for its best matching pair in the group.
std::map<std::string, int32_t> ExpectedScores(const fixture::TTable& table,
                                              const std::vector<TBitmap32>& pictures,
                                              const TCompareParameters& parameters,
                                              const TMatchGroup& group) {
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < table.Objects.size(); ++i)
        indexOf[table.Objects[i].FileName] = i;
    std::map<std::string, int32_t> expected;
    for (const TMatch& member : group) {
        int32_t best = -1;
        for (const TMatch& other : group) {
            if (other.FileName == member.FileName)
                continue;
            const TPairDifference d = ComparePair(pictures[indexOf[member.FileName]],
                                                  pictures[indexOf[other.FileName]], parameters);
            if (d.Match && (best < 0 || d.Differing < best))
                best = static_cast<int32_t>(d.Differing);
        }
        expected[member.FileName] = best;
    }
    return expected;
}

// Runs the engine, counts what it left uncounted and groups, as the search does.
std::vector<TMatchGroup> ScoredGroups(TCompareEngine& engine, const fixture::TTable& table,
                                      const TCompareParameters& parameters, int threads) {
    fixture::TRunState state;
    engine.Start(state.Job(table, parameters, threads));
    state.WaitByPolling(engine);
    const std::vector<std::string> names = NamesOf(table);
    EXPECT_TRUE(CountUncountedPairs(state.Matches, table.Objects, names, parameters, threads));
    for (uint64_t k = 0; k < state.Matches.Count(); ++k)
        EXPECT_GE(state.Matches.Item(k).Differing, 0) << "entry " << k;
    return GroupMatchesList(state.Matches, parameters.Match.NoChaining, names);
}

// Each case is run on one and on two threads, and each must form exactly one group.
TEST(MatchScore, MemberScoreIsTheCompareStageCountOfItsBestPair) {
    int checked = 0;
    for (const TScoreCase& c : ScoreCases()) {
        SCOPED_TRACE(c.Name);
        const TCompareParameters parameters =
            Parameters(c.Pictures[0].Width(), c.Pictures[0].Height(), c.Match);
        const fixture::TTable table = TableOf(c.Pictures);
        for (const int threads : {1, 2}) {
            TFastCompareEngine engine;
            const std::vector<TMatchGroup> groups =
                ScoredGroups(engine, table, parameters, threads);
            ASSERT_EQ(groups.size(), 1u);
            const auto expected = ExpectedScores(table, c.Pictures, parameters, groups[0]);
            for (const TMatch& member : groups[0]) {
                EXPECT_EQ(member.Differing, expected.at(member.FileName)) << member.FileName;
                ++checked;
            }
        }
        // The CPU engine is only run for cases whose options leave the pair test unchanged.
        if (!c.Match.ChangesPairTest()) {
            // The faithful engine keeps the count of its own scan.
            auto engine = CreateCpuCompareEngine();
            const std::vector<TMatchGroup> groups = ScoredGroups(*engine, table, parameters, 2);
            ASSERT_EQ(groups.size(), 1u);
            const auto expected = ExpectedScores(table, c.Pictures, parameters, groups[0]);
            for (const TMatch& member : groups[0])
                EXPECT_EQ(member.Differing, expected.at(member.FileName)) << member.FileName;
        }
    }
    // Seven cases of 2 to 4 members, at two sizes and two thread counts, give 80 checks; more than
    // 40 shows the loop really ran.
    EXPECT_GT(checked, 40);
}

// The device counts nothing: its pairs are counted afterwards, to the same figures. (Run in
// the OpenCL process, like every OpenCL test.)
TEST(OpenCLScore, DeviceMatchesScoreAsOnTheCpu) {
    TOpenCLDevice device;
    // The test is skipped, rather than failed, when there is no OpenCL library or no device.
    if (!OpenCLPresent() && !LoadOpenCLLibrary())
        GTEST_SKIP() << "libOpenCL.so.1 is not installed";
    if (!ChooseOpenCLDevice(0, 0, &device))
        GTEST_SKIP() << "no OpenCL device";
    int checked = 0;
    for (const TScoreCase& c : ScoreCases()) {
        if (c.Match.ChangesPairTest())
            continue; // the device knows the plain rule only
        SCOPED_TRACE(c.Name);
        const TCompareParameters parameters =
            Parameters(c.Pictures[0].Width(), c.Pictures[0].Height(), c.Match);
        const fixture::TTable table = TableOf(c.Pictures);
        // Both device modes must produce the same scores as the CPU.
        for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
            TOpenCLCompareOptions options;
            options.Device = device.Id;
            options.Mode = mode;
            TOpenCLCompareEngine engine(options);
            const std::vector<TMatchGroup> groups = ScoredGroups(engine, table, parameters, 2);
            ASSERT_TRUE(engine.Error().empty()) << engine.Error();
            ASSERT_EQ(groups.size(), 1u);
            const auto expected = ExpectedScores(table, c.Pictures, parameters, groups[0]);
            for (const TMatch& member : groups[0]) {
                EXPECT_EQ(member.Differing, expected.at(member.FileName)) << member.FileName;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10);
}

// The plain scan's count is kept as it is found; nothing is left to count afterwards.
TEST(MatchScore, PlainMatchesCarryTheScanCount) {
    // The picture with 11 spots is compared against its original under the plain rule, with and
    // without pruning, on one thread.
    std::mt19937 rng(5);
    const TBitmap32 original = Drawing(rng, 16, 16);
    const fixture::TTable table = TableOf({original, Spotted(original, 11)});
    for (const bool pruning : {true, false}) {
        TFastCompareEngine engine(TFastCompareOptions{.Pruning = pruning});
        fixture::TRunState state;
        engine.Start(state.Job(table, Parameters(16, 16), 1));
        state.WaitByPolling(engine);
        // The two entries are the pair in both orders, and each already carries the count of 11.
        ASSERT_EQ(state.Matches.Count(), 2u);
        EXPECT_EQ(state.Matches.Item(0).Differing, 11);
        EXPECT_EQ(state.Matches.Item(1).Differing, 11);
    }
}

// Worked scores: A takes the lower of 5 and 2, B the lower of 5 and 9, C ignores -1 and takes the
// lower of 9 and 2, and D has only -1.
TEST(MatchScore, MemberTakesItsLowestCountAgainstAnyOtherMember) {
    // C joins through B (count 9) but differs from A in 2 only; D's only pairs are uncounted.
    TMatchesListHolder holder;
    const TCVDimensions d{10, 10};
    holder.Add("/A", "/B", d, d, mvRule, 5);
    holder.Add("/B", "/C", d, d, mvRule, 9);
    holder.Add("/X", "/Y", d, d, mvRule, 1);
    holder.Add("/A", "/C", d, d, mvRule, 2);
    holder.Add("/C", "/D", d, d, mvRule, -1);
    for (const bool noChaining : {false, true}) {
        SCOPED_TRACE(noChaining ? "leaders" : "chaining");
        // Each pass groups a fresh holder rebuilt from the same entries.
        TMatchesListHolder copy;
        for (uint64_t k = 0; k < holder.Count(); ++k) {
            const TMatchItem& item = holder.Item(k);
            copy.Add(item.FileName1, item.FileName2, d, d, item.Via, item.Differing);
        }
        const std::vector<TMatchGroup> groups = GroupMatchesList(copy, noChaining);
        std::map<std::string, int32_t> scores;
        for (const TMatchGroup& group : groups)
            for (const TMatch& member : group)
                scores[member.FileName] = member.Differing;
        // The same members either way; C counts its pair with A, not the one that joined it.
        EXPECT_EQ(scores, (std::map<std::string, int32_t>{
                              {"/A", 2}, {"/B", 5}, {"/C", 2}, {"/D", -1}, {"/X", 1}, {"/Y", 1}}));
        // groups[0] must be the A-D group; its score is the largest member count, B's 5.
        EXPECT_EQ(GroupScore(groups[0]), 5);
    }
}

TEST(MatchScore, PercentOfTheAllowedCount) {
    struct TCase {
        int32_t Differing, Allowed;
        double Percent;
    };
    // ScorePercent gives Differing / Allowed * 100, so 1 of 3 is 33.33; an allowed count of 0 and
    // a count of -1 both give 0.
    for (const TCase& c : {TCase{0, 100, 0.0}, TCase{25, 100, 25.0}, TCase{100, 100, 100.0},
                           TCase{1, 3, 100.0 / 3}, TCase{0, 0, 0.0}, TCase{-1, 100, 0.0}})
        EXPECT_DOUBLE_EQ(ScorePercent(c.Differing, c.Allowed), c.Percent)
            << c.Differing << "/" << c.Allowed;
    // The group score is the highest count among the members; if every member is -1 it stays -1.
    EXPECT_EQ(GroupScore({{"/a", {}, mvRule, -1, 3}, {"/b", {}, mvRule, 0, 7}}), 7);
    EXPECT_EQ(GroupScore({{"/a", {}, mvRule, -1, -1}, {"/b", {}, mvRule, 0, -1}}), -1);
}

// Each test writes its files into a temporary directory that lives as long as the fixture.
class IdenticalFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const QByteArray& bytes) {
        const std::string path = Dir.path().toStdString() + "/" + name;
        qvxtest::WriteBytes(path, bytes);
        return path;
    }
    QTemporaryDir Dir;
};

TEST_F(IdenticalFiles, MembersWithTheSameBytesAreMarked) {
    QByteArray big(3 << 20, 'x'); // more than one read chunk
    QByteArray bigOther = big;
    bigOther[big.size() - 1] = 'y'; // same size, last byte different
    const std::string a = Write("a.png", big), aCopy = Write("a_copy.png", big),
                      b = Write("b.png", bigOther), c = Write("c.png", "short"),
                      d = Write("d.png", "other"), e = Write("e.png", "short");
    // c and e hold the same bytes but sit in different groups, so neither is marked: bytes are
    // only compared within a group.
    std::vector<TMatchGroup> groups{
        {{a, {}}, {b, {}}, {aCopy, {}}, {c, {}}},
        {{d, {}}, {e, {}}, {Dir.path().toStdString() + "/gone.png", {}}},
    };
    // A run that completes returns true.
    ASSERT_TRUE(MarkIdenticalFiles(groups));
    const auto flags = [](const TMatchGroup& group) {
        std::vector<bool> marks;
        for (const TMatch& m : group)
            marks.push_back(m.IdenticalFile);
        return marks;
    };
    EXPECT_EQ(flags(groups[0]), (std::vector<bool>{true, false, true, false}));
    // Same size, other bytes; a vanished member is never identical.
    EXPECT_EQ(flags(groups[1]), (std::vector<bool>{false, false, false}));

    EXPECT_EQ(ContentHash(a), ContentHash(aCopy));
    EXPECT_NE(ContentHash(a), ContentHash(b));
    EXPECT_FALSE(ContentHash(Dir.path().toStdString() + "/gone.png").has_value());

    // With the stop already set, hashing gives no value and marking returns false, leaving every
    // flag that was reset above unset.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(ContentHash(a, &stop).has_value());
    for (TMatchGroup& group : groups)
        for (TMatch& member : group)
            member.IdenticalFile = false;
    EXPECT_FALSE(MarkIdenticalFiles(groups, &stop));
    EXPECT_EQ(flags(groups[0]), (std::vector<bool>{false, false, false, false}));
}

// A whole search hands over groups with every member scored and identical files marked.
TEST(MatchScoreSearch, GroupsArriveScoredAndMarked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    qvxtest::BuildSearchTree(root, false);
    struct THost : qvxtest::TGroupsHost {
        void AddMatchGroupToList(const TMatchGroup& group) override {
            for (const TMatch& m : group)
                Members[m.FileName.substr(m.FileName.rfind('/') + 1)] = m;
        }
        std::map<std::string, TMatch> Members;
    } host;
    TSearchRequest request;
    request.Folder = root;
    request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"), QStringLiteral(".BMP")};
    request.ThreadCount = 2;
    request.NoCountWarning = true;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
    std::error_code ignored; // the odd name needs the byte-path removal
    std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
    // Six members are expected, each with a count, and only p3.png and p3_copy.png are marked
    // identical.
    ASSERT_EQ(host.Members.size(), 6u);
    for (const auto& [name, member] : host.Members) {
        EXPECT_GE(member.Differing, 0) << name;
        EXPECT_EQ(member.IdenticalFile, name == "p3.png" || name == "p3_copy.png") << name;
    }
    // Identical files give p3.png a count of 0.
    EXPECT_EQ(host.Members["p3.png"].Differing, 0);
}

} // namespace
} // namespace qvx
