// The JSON export's record of the match options and of how each picture matched.

#include <gtest/gtest.h>

#include "results/resultsexport.h"
#include "results/xmlexport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace qvx {
namespace {

TEST(ResultsJson, MatchOptionsAndHowEachPictureMatched) {
    // Each entry's fourth field is its way of matching, the Via that the loop at the end resets;
    // the turned picture combines two flags with |, and the leader and the plain copy both use
    // mvRule.
    TXmlGroups groups = {{{"/p/leader.png", 10, 20, mvRule},
                          {"/p/turned.png", 20, 10, mvRotated | mvMirrored},
                          {"/p/grey.png", 10, 20, mvGrey},
                          {"/p/copy.png", 10, 20, mvRule}}};
    TResultsSummary summary;
    summary.Threads = 1;
    // Only two of the five matching options are switched on, yet the expected object below lists
    // all five, so options left off must still be written out as false rather than omitted.
    summary.Parameters.Match.GreyCopies = true;
    summary.Parameters.Match.NoChaining = true;
    summary.CollectionFolders = {"/library"};
    // Collection membership is asked of this callback one path at a time; here only the fourth
    // picture answers true, which is why only pictures[3] should carry "collection".
    summary.InCollection = [](const std::string& path) { return path == "/p/copy.png"; };
    const QByteArray json = ResultsJsonDocument(groups, summary);
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(root[QStringLiteral("settings")][QStringLiteral("matching")].toObject(),
              (QJsonObject{{QStringLiteral("rotatedAndMirrored"), false},
                           {QStringLiteral("exifOrientation"), false},
                           {QStringLiteral("greyCopies"), true},
                           {QStringLiteral("transparentPictures"), false},
                           {QStringLiteral("groupsWithoutChaining"), true}}));
    const QJsonArray pictures =
        root[QStringLiteral("groups")][0][QStringLiteral("pictures")].toArray();
    // ASSERT instead of EXPECT stops the test before the four indexed reads below if the group
    // came out with a different count.
    ASSERT_EQ(pictures.size(), 4);
    // Only a picture that matched through an option says how.
    EXPECT_FALSE(pictures[0].toObject().contains(QStringLiteral("via")));
    // Two flags on one picture become two strings, in the order rotated then mirrored.
    EXPECT_EQ(pictures[1][QStringLiteral("via")].toArray(),
              (QJsonArray{QStringLiteral("rotated"), QStringLiteral("mirrored")}));
    EXPECT_EQ(pictures[2][QStringLiteral("via")].toArray(), QJsonArray{QStringLiteral("grey")});
    EXPECT_FALSE(pictures[3].toObject().contains(QStringLiteral("via")));
    // Only the collection's pictures say so.
    EXPECT_TRUE(pictures[3][QStringLiteral("collection")].toBool());
    // A picture outside the collection has no "collection" key at all, not one set to false.
    EXPECT_FALSE(pictures[0].toObject().contains(QStringLiteral("collection")));
    EXPECT_EQ(root[QStringLiteral("settings")][QStringLiteral("collectionFolders")].toArray(),
              QJsonArray{QStringLiteral("/library")});

    // The published schema knows both.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.json"));
    // The schema check reads the file back from disk, so it checks the bytes as saved rather than
    // the in-memory document.
    ASSERT_TRUE(SaveResultsFile(path.toStdString(), json, nullptr));
    QProcess validate;
    // The system python3 runs jsonschema.validate with the results file as argv[1] and the schema
    // as argv[2]; a failed validation raises, so the exit code turns nonzero and stderr is printed
    // with the failure.
    validate.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                                   "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
                    path, QStringLiteral(QUORVEX_RESULTS_SCHEMA)});
    // A run longer than 60000 ms fails here instead of hanging the suite.
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

    // The XML has no place for it: the same document either way.
    TXmlGroups plain = groups;
    // The copy differs from the original only in Via, so equal XML output shows the XML writer
    // ignores Via.
    for (TXmlPicture& picture : plain[0])
        picture.Via = mvRule;
    EXPECT_EQ(ResultsXmlDocument(groups), ResultsXmlDocument(plain));
}

} // namespace
} // namespace qvx
