// The EXIF information list: rows of the selected picture, read off the main thread; results
// of files selected earlier never show.

#include "exif_fixtures.h"
#include "results/widgets/exifpanel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

#include <memory>

using namespace qvx;
using namespace qvx::test;

// Every test writes into one temporary folder that belongs to the test object, so files from
// earlier tests stay there until the whole run ends.
class TestExifPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path in the byte form made by QFile::encodeName, which is the form
    // ShowContentInformation takes; a failed open or a short write stops the whole run through
    // qFatal.
    std::string Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return QFile::encodeName(f.fileName()).toStdString();
    }
    std::string Camera(const QString& name, const std::string& make) {
        // The JPEG holds one EXIF tag, the camera make, so that string is the value of the last
        // row the panel shows.
        return Write(name, JpegWithExif(EncodeExif({{"Exif.Image.Make", make}})));
    }

    // Reads the text of one column from every top-level row in order, so a whole list can be
    // checked with one QCOMPARE.
    static QStringList Column(const QTreeWidget& list, int column) {
        QStringList texts;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            texts.append(list.topLevelItem(i)->text(column));
        return texts;
    }
    /// Lets every read still out finish and its result arrive.
    static void Settle() {
        // Waiting on the pool alone is not enough, because the rows reach the list through the
        // event loop; qWait then runs that loop so that a pending result is delivered or dropped.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

private slots:
    // A fixed default locale keeps the row texts the same on every machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void showsTheRowsOfAFile() {
        QTreeWidget list;
        TExifPanel panel(&list);
        // RowsShown tells the test when a read has reached the list, and the spy counts how often
        // that happens.
        QSignalSpy shown(&panel, &TExifPanel::RowsShown);
        panel.ShowContentInformation(Camera("a.jpg", "Keltra"));
        QCOMPARE(list.topLevelItemCount(), 0); // filled from the event loop, never at once
        QVERIFY(shown.wait());
        QCOMPARE(list.columnCount(), 2);
        QCOMPARE(list.headerItem()->text(0), QStringLiteral("Field"));
        QCOMPARE(list.headerItem()->text(1), QStringLiteral("Value"));
        QCOMPARE(Column(list, 0), (QStringList{"General", "   Byte order", "Main IFD",
                                               "   Loaded cleanly", "   Camera make"}));
        // Section rows such as "General" and "Main IFD" have an empty value, and field rows are
        // indented by three spaces.
        QCOMPARE(Column(list, 1), (QStringList{"", "Intel (small endian)", "", "Yes", "Keltra"}));

        // A 4 x 4 PNG carries no EXIF block, so the result is the single "No Exif metadata found"
        // row.
        QImage(4, 4, QImage::Format_RGB32).save(dir.filePath("b.png"));
        panel.ShowContentInformation(QFile::encodeName(dir.filePath("b.png")).toStdString());
        QCOMPARE(list.topLevelItemCount(), 0); // the old rows go at once
        QVERIFY(shown.wait());
        QCOMPARE(Column(list, 0), QStringList{"No Exif metadata found"});
    }

    void onlyTheLastFileAskedForShows() {
        QTreeWidget list;
        TExifPanel panel(&list);
        QSignalSpy shown(&panel, &TExifPanel::RowsShown);
        const std::string a = Camera("a.jpg", "First"), b = Camera("b.jpg", "Second");
        panel.ShowContentInformation(a);
        // The second request comes before the first read can deliver, so only the second one may
        // fill the list, and RowsShown fires once.
        panel.ShowContentInformation(b);
        QVERIFY(shown.wait());
        Settle();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(list.topLevelItem(list.topLevelItemCount() - 1)->text(1),
                 QStringLiteral("Second"));
        // FileName gives the path that was asked for last, not the first one.
        QCOMPARE(panel.FileName(), b);

        // Back to the first while the second is read: the first shows.
        panel.ShowContentInformation(b);
        panel.ShowContentInformation(a);
        QVERIFY(shown.wait());
        Settle();
        QCOMPARE(shown.count(), 2);
        QCOMPARE(list.topLevelItem(list.topLevelItemCount() - 1)->text(1), QStringLiteral("First"));
    }

    void clearDropsTheReadStillOut() {
        QTreeWidget list;
        TExifPanel panel(&list);
        QSignalSpy shown(&panel, &TExifPanel::RowsShown);
        panel.ShowContentInformation(Camera("a.jpg", "First"));
        // Clear comes while the read is still in the pool: the read finishes, its result is thrown
        // away, and FileName becomes empty.
        panel.Clear();
        Settle();
        QCOMPARE(shown.count(), 0);
        QCOMPARE(list.topLevelItemCount(), 0);
        QVERIFY(panel.FileName().empty());

        // The panel still takes new requests after Clear.
        panel.ShowContentInformation(Camera("b.jpg", "Second"));
        QVERIFY(shown.wait());
        QCOMPARE(list.topLevelItem(list.topLevelItemCount() - 1)->text(1),
                 QStringLiteral("Second"));
    }

    void unreadableFileLeavesTheListEmpty() {
        QTreeWidget list;
        TExifPanel panel(&list);
        QSignalSpy shown(&panel, &TExifPanel::RowsShown);
        // A path that does not exist still raises RowsShown, but no rows come with it, not even
        // the "No Exif metadata found" row.
        panel.ShowContentInformation(QFile::encodeName(dir.filePath("gone.jpg")).toStdString());
        QVERIFY(shown.wait());
        QCOMPARE(list.topLevelItemCount(), 0);
    }

    void panelMayGoWhileAReadIsOut() {
        auto list = std::make_unique<QTreeWidget>();
        // The panel is made with new and never deleted here, because its life ends with the tree;
        // Settle then lets the read finish after both are gone, and the test passes if nothing
        // crashes.
        auto* panel = new TExifPanel(list.get());
        panel->ShowContentInformation(Camera("a.jpg", "First"));
        list.reset(); // takes the panel with it
        Settle();
    }
};

QTEST_MAIN(TestExifPanel)
#include "tst_exifpanel.moc"
