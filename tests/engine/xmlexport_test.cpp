/*
 * Checks the XML export of result groups: the exact text of a small document, escaping that keeps
 * odd file names well-formed and readable back byte for byte, the rule that gives the output file
 * its .xml extension, and saving over an existing file or failing on a folder.
 */
#include "results/xmlexport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <fstream>
#include <iterator>
#include <vector>

namespace {
// Returns an empty array when the file cannot be opened.
QByteArray ReadAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Groups are numbered Match1, Match2 and members File1, File2, counting from 1. A file that exists
// gives its size, 5 bytes here, and a missing one gives -1. "&" in a name becomes &amp;. An empty
// group prints as <Match2/>, and no groups at all as <Duplicates/>.
TEST(XmlExport, DocumentLayout) {
    QTemporaryDir tmp;
    const std::string a = tmp.filePath(QStringLiteral("a.jpg")).toStdString();
    std::ofstream(a) << "12345";
    const qvx::TXmlGroups groups = {{{a, 1024, 768}, {"/gone/b & c.jpg", 10, 20}}, {}};
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<XML>\n"
                                "  <Duplicates>\n"
                                "    <Match1>\n"
                                "      <File1>\n"
                                "        <FileName>" +
                                QByteArray::fromStdString(a) +
                                "</FileName>\n"
                                "        <FileSize>5</FileSize>\n"
                                "        <Width>1024</Width>\n"
                                "        <Height>768</Height>\n"
                                "      </File1>\n"
                                "      <File2>\n"
                                "        <FileName>/gone/b &amp; c.jpg</FileName>\n"
                                "        <FileSize>-1</FileSize>\n"
                                "        <Width>10</Width>\n"
                                "        <Height>20</Height>\n"
                                "      </File2>\n"
                                "    </Match1>\n"
                                "    <Match2/>\n"
                                "  </Duplicates>\n"
                                "</XML>\n";
    EXPECT_EQ(qvx::ResultsXmlDocument(groups), expected);
    EXPECT_EQ(
        qvx::ResultsXmlDocument({}),
        QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XML>\n  <Duplicates/>\n</XML>\n"));
}

TEST(XmlExport, OddPathsStayWellFormed) {
    // The name holds "<", a control byte and two bytes that are not valid UTF-8, and the reader
    // must still parse the document without error.
    const qvx::TXmlGroups groups = {{{"/p/<Zoë>\x01\xE9\xFF.jpg", 1, 1}, {"/p/x.jpg", 1, 1}}};
    QXmlStreamReader reader(qvx::ResultsXmlDocument(groups));
    QString name;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("FileName")) {
            name = reader.readElementText();
            break;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // "<" comes back as itself, while each of the three bad bytes \x01, \xE9 and \xFF becomes one
    // U+FFFD.
    EXPECT_EQ(name, QStringLiteral("/p/<Zoë>\uFFFD\uFFFD\uFFFD.jpg"));
}

// Every name that is valid UTF-8 without characters XML forbids reads back byte for byte.
TEST(XmlExport, NamesReadBackExactly) {
    // An XML reader turns raw CR and CRLF in text into LF, so the names with carriage returns
    // check that CR is written escaped. The literal "&#13;", "]]>" and the quotes check that
    // markup characters are escaped too.
    const std::string names[] = {
        "/p/carriage\rreturn.jpg", "/p/crlf\r\n.jpg",     "/p/lf\nline.jpg",
        "/p/tab\there.jpg",        "\r/p/leading.jpg",    "/p/trailing.jpg\r",
        "/p/\r\r\n\n\t.jpg",       "/p/  spaces  .jpg ",  "/p/]]>&<>\"'.jpg",
        "/p/Zoë ✓ 😀 \uFDD0.jpg",   "/p/\u0085\u2028.jpg", "/p/&#13;.jpg",
    };
    qvx::TXmlGroups groups(1);
    for (const std::string& name : names)
        groups[0].push_back({name, 1, 1});
    const QByteArray document = qvx::ResultsXmlDocument(groups);
    QXmlStreamReader reader(document);
    std::vector<std::string> read;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("FileName"))
            read.push_back(reader.readElementText().toStdString());
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(read, std::vector<std::string>(std::begin(names), std::end(names)));
    // The layout stays one line per value element.
    EXPECT_TRUE(document.contains("        <FileName>/p/carriage&#13;return.jpg</FileName>\n"));
}

TEST(XmlExport, ExtensionRuleAndAtomicReplace) {
    // The file name's last extension is replaced by .xml, or .xml is added when there is none; a
    // dot in a folder name, as in /r.d, is not taken as an extension.
    EXPECT_EQ(qvx::XmlOutputPath("/r/out.txt"), "/r/out.xml");
    EXPECT_EQ(qvx::XmlOutputPath("/r/out"), "/r/out.xml");
    EXPECT_EQ(qvx::XmlOutputPath("/r/out.xml"), "/r/out.xml");
    EXPECT_EQ(qvx::XmlOutputPath("/r.d/out"), "/r.d/out.xml");

    QTemporaryDir tmp;
    const std::string target = tmp.filePath(QStringLiteral("res.xml")).toStdString();
    QString error;
    ASSERT_TRUE(qvx::SaveResultsXml(target, {{{"/a", 1, 2}, {"/b", 3, 4}}}, &error));
    // Saving an empty result over the first file must replace its content rather than add to it.
    ASSERT_TRUE(qvx::SaveResultsXml(target, {}, &error));
    EXPECT_TRUE(ReadAll(target).contains("<Duplicates/>"));
    // A folder where the file should go: the export fails and says so.
    const std::string blocked = tmp.filePath(QStringLiteral("dir.xml")).toStdString();
    // A folder at the target path makes saving fail, and the error must name the target.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(blocked)));
    EXPECT_FALSE(qvx::SaveResultsXml(blocked, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("dir.xml")));
}
