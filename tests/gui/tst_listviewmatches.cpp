// The grouped results list: groups and tiles, layout, keyboard and mouse, thumbnails and the
// picture information shown for a selected tile.

#include "picture/freeimagebinding.h"
#include "platform/bytesize.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/pictureinfo.h"
#include "results/widgets/picturepreview.h"
#include "results/widgets/thumbnails.h"
#include "search/progresstext.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace qvx;

namespace {

// Every member gets the same width and height, in the order the names are given; these are the
// dimensions the tiles report until something measures the real files.
TMatchGroup Group(std::initializer_list<std::string> names, int width = 640, int height = 480) {
    TMatchGroup group;
    for (const std::string& name : names)
        group.push_back(TMatch{name, TCVDimensions{width, height}});
    return group;
}

// Owns a temporary folder for test pictures; QTemporaryDir deletes the folder and its files along
// with the object, so each test builds its own set.
struct TPictures {
    QTemporaryDir dir;

    // Absolute path of a file in the folder, converted with Qt's file-name encoding into the
    // std::string form that the list and thumbnail code take.
    std::string Path(const QString& name) const {
        return QFile::encodeName(dir.filePath(name)).toStdString();
    }
    /// A picture of one colour (ARGB) written by Qt in the format its name says.
    std::string Solid(const QString& name, int width, int height, QRgb colour) const {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        // A null format lets Qt pick the writer from the file suffix; names ending in .ico are
        // written as PNG data instead, so a test can place a PNG behind an .ico name.
        const char* format = name.endsWith(QLatin1String(".ico")) ? "png" : nullptr;
        // qFatal ends the whole run, so no test ever goes on with a missing picture.
        if (!image.save(path, format))
            qFatal("cannot write %s", qPrintable(path));
        return Path(name);
    }
    /// A palette PNG: the left half opaque red, the right half a fully transparent entry.
    std::string HalfTransparent(const QString& name, int width, int height) const {
        // Two palette entries: 0 is opaque red and 1 is fully transparent. Pixels with x below
        // width / 2 take entry 0, so for a width of 100, columns 0 to 49 are red and 50 to 99 are
        // clear.
        QImage image(width, height, QImage::Format_Indexed8);
        image.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 0, 0)});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, x < width / 2 ? 0 : 1);
        if (!image.save(dir.filePath(name), "PNG"))
            qFatal("cannot write %s", qPrintable(name));
        return Path(name);
    }
    // Writes raw bytes for files that decoders should reject; a short write counts as a failure,
    // the same as a failed open.
    std::string Bytes(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return Path(name);
    }
};

// Alpha channel of one pixel, from 0 for fully transparent to 255 for opaque.
int Alpha(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

// Waits for the model's thumbnail jobs and delivers their results.
bool SettleThumbnails(TMatchesModel& model) {
    // Blocks on the pool with a timeout of 20000 and reports failure rather than going on with
    // results that are partly delivered.
    if (!model.ThumbnailPool().WaitForDone(20000))
        return false;
    // Finished jobs reach the model as posted events of ThumbnailReadyEventType; sending them now
    // applies them at once, so the caller can inspect the model straight afterwards.
    QCoreApplication::sendPostedEvents(&model, ThumbnailReadyEventType);
    return true;
}

// A shown list with every tile visible in a known number of columns.
struct TShownList {
    TListViewMatches list;
    // Thumbnails are turned off so no decoding runs during layout and input tests. The first width
    // is the column count times a tile plus slack; the loop below then narrows the list one pixel
    // at a time until ColumnCount agrees or the width reaches 100.
    explicit TShownList(int columns = 3) {
        list.SetThumbnailsEnabled(false);
        const QSize tile = TMatchTileDelegate::TileSize(QFontMetrics(list.font()));
        list.resize(columns * (tile.width() + 4) + 60, 700);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // The width of the viewport decides the columns; adjust for frame and scroll bar.
        for (int w = list.width(); list.ColumnCount() != columns && w > 100; --w)
            list.resize(w, 700);
    }
    // Centre of a tile in viewport coordinates, which is where the mouse helpers click.
    QPoint Centre(int row) { return list.visualRect(list.model()->index(row, 0)).center(); }
    void Click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The click goes to the viewport because visualRect is in viewport coordinates and the
        // view takes its mouse input there.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, Centre(row));
    }
};

} // namespace

// Each private slot is one test, run by QtTest in declaration order after initTestCase.
class TestListViewMatches : public QObject {
    Q_OBJECT
private slots:
    // A fixed C locale makes texts built from numbers, such as the byte sizes, compare the same on
    // every machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void groupsHeadersCaptionsAndExport() {
        TListViewMatches list;
        // With no thumbnail jobs, the dimensions passed in stay on the tiles and can be compared
        // exactly.
        list.SetThumbnailsEnabled(false);
        // The 0xff byte is not valid UTF-8, so the caption shows U+FFFD in its place, while Groups
        // and FileListedIndex keep the original bytes.
        const std::string odd = std::string("/p/bad\xff") + "name.png";
        list.AddMatchGroupToList(Group({"/pics/a/one.jpg", "/pics/b/two.png", odd}, 1024, 768));
        list.AddMatchGroupToList(Group({"/pics/c/One.jpg", "/pics/d/four.gif"}, 20, 10));
        QCOMPARE(list.ItemCount(), 5);
        QCOMPARE(list.GroupCount(), 2);

        TMatchesModel* model = list.MatchesModel();
        // GroupHeader is static and counts from one, so group 0 is titled "Match 1".
        QCOMPARE(TMatchesModel::GroupHeader(0), QStringLiteral("Match 1"));
        QCOMPARE(TMatchesModel::GroupHeader(1), QStringLiteral("Match 2"));
        const QStringList captions = {QStringLiteral("one.jpg"), QStringLiteral("two.png"),
                                      QStringLiteral("bad\uFFFDname.png"),
                                      QStringLiteral("One.jpg"), QStringLiteral("four.gif")};
        // Rows run through all groups in order: rows 0 to 2 belong to group 0 and rows 3 and 4 to
        // group 1, as GroupRole reports.
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(model->index(row).data().toString(), captions[row]);
            QCOMPARE(model->index(row).data(TMatchesModel::GroupRole).toInt(), row < 3 ? 0 : 1);
        }
        const TFileData first =
            model->index(0).data(TMatchesModel::FileDataRole).value<TFileData>();
        QCOMPARE(first, (TFileData{"/pics/a/one.jpg", 1024, 768}));

        const auto groups = list.Groups();
        QCOMPARE(groups.size(), size_t(2));
        QCOMPARE(groups[0][2], (TFileData{odd, 1024, 768}));
        QCOMPARE(groups[1][1], (TFileData{"/pics/d/four.gif", 20, 10}));

        // Exact, case-sensitive lookup; a removed tile is no longer found, the rest move up.
        QCOMPARE(list.FileListedIndex("/pics/c/One.jpg"), 3);
        QCOMPARE(list.FileListedIndex("/pics/c/one.jpg"), -1);
        QCOMPARE(list.FileListedIndex(odd), 2);
        // Removing row 1 (two.png) moves four.gif up from row 4 to row 3 and leaves two members in
        // group 0.
        QVERIFY(list.RemoveTile(1));
        QCOMPARE(list.FileListedIndex("/pics/b/two.png"), -1);
        QCOMPARE(list.FileListedIndex("/pics/d/four.gif"), 3);
        QCOMPARE(list.Groups()[0].size(), size_t(2));

        // An emptied group stays in the export and keeps the numbering of the next ones.
        QVERIFY(list.RemoveTile(0));
        // After two more removals at row 0, group 0 is empty but still counted, and
        // GroupHeaderRect gives it a null rectangle.
        QVERIFY(list.RemoveTile(0));
        QCOMPARE(list.GroupCount(), 2);
        QVERIFY(list.Groups()[0].empty());
        QVERIFY(list.GroupHeaderRect(0).isNull());

        // Clearing resets both counts, and groups added afterwards are numbered and looked up from
        // row 0 again.
        list.ClearMatches();
        QCOMPARE(list.ItemCount(), 0);
        QCOMPARE(list.GroupCount(), 0);
        list.AddMatchGroupToList(Group({"/x/1.jpg", "/x/2.jpg"}));
        QCOMPARE(list.GroupCount(), 1);
        QCOMPARE(list.FileListedIndex("/x/2.jpg"), 1);
    }

    // A member that matched only through a match option wears a badge saying how; the leader
    // and plain matches wear none. The badge survives a removal and its undo.
    void viaBadgeOnMembersThatMatchedThroughAnOption() {
        TShownList shown(4);
        TListViewMatches& list = shown.list;
        TMatchGroup group = Group({"/v/leader.png", "/v/turned.png", "/v/grey.png", "/v/copy.png"});
        // Via is a bit set; two options together give one comma-separated text, e.g. "rotated,
        // mirrored".
        group[1].Via = mvRotated | mvMirrored;
        group[2].Via = mvGrey;
        list.AddMatchGroupToList(group);
        QCoreApplication::processEvents();
        TMatchesModel* model = list.MatchesModel();
        const QStringList texts = {QString(), QStringLiteral("rotated, mirrored"),
                                   QStringLiteral("grey"), QString()};
        for (int row = 0; row < 4; ++row)
            QCOMPARE(model->index(row).data(TMatchesModel::ViaRole).toString(), texts[row]);
        // ViaText is static and also names options that no member here uses.
        QCOMPARE(TMatchesModel::ViaText(mvFlattened), QStringLiteral("flattened"));

        // One capture of the whole viewport, converted to RGB32 so that pixel reads do not depend
        // on the format of the grab.
        const QImage shot = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto hasBadge = [&](int row) {
            const QRect tile = list.visualRect(model->index(row, 0));
            // The badge sits at the foot of the thumbnail box, above the caption.
            for (int y = tile.top(); y < tile.top() + TMatchTileDelegate::Padding + 120; ++y)
                for (int x = tile.left(); x < tile.right(); ++x) {
                    const QColor c = QColor::fromRgb(shot.pixel(x, y));
                    // The badge is recognised by colour: a pixel with high red, clearly more red
                    // than green, and more green than blue.
                    if (c.red() > 140 && c.red() - c.green() > 60 && c.green() - c.blue() > 20)
                        return true;
                }
            return false;
        };
        QVERIFY(!hasBadge(0));
        QVERIFY(hasBadge(1));
        QVERIFY(hasBadge(2));
        QVERIFY(!hasBadge(3));

        // TileAt copies what RemoveTile will discard, so that RestoreTile can put the tile back at
        // row 1 with its Via intact.
        const TMatchesModel::TRemovedTile removed = model->TileAt(1);
        QVERIFY(list.RemoveTile(1));
        QVERIFY(model->RestoreTile(removed));
        QCOMPARE(model->index(1).data(TMatchesModel::ViaRole).toString(), texts[1]);
    }

    // The badge marks the member whose way differs from most of its group, whichever member
    // led it, and names the member it is relative to.
    void badgeMarksTheOddMemberOut() {
        // For members 1 onwards, each case gives the Via bits and the index of the member that was
        // matched (Partner); member 0 is always m0.jpg and has no link.
        struct TCase {
            std::vector<std::pair<uint8_t, int32_t>> Links; ///< Via and Partner of members 1..
            std::vector<QString> Expected;                  ///< ViaAgainstRole of every member
        };
        const QString none;
        const TCase cases[] = {
            // A rotated copy led the group: it alone is marked, against the one it matched.
            {{{mvRotated, 0}, {mvRotated, 0}, {mvRule, 1}, {mvRotated, 0}},
             {QStringLiteral("rotated against m1.jpg"), none, none, none, none}},
            // Two pictures: the second is the odd one, as before.
            {{{mvRotated | mvMirrored, 0}},
             {none, QStringLiteral("rotated, mirrored against m0.jpg")}},
            // A grey leader among colour copies.
            {{{mvGrey, 0}, {mvRule, 1}}, {QStringLiteral("grey against m1.jpg"), none, none}},
            // Reached along a chain: against the member it matched.
            {{{mvRule, 0}, {mvMirrored, 1}},
             {none, none, QStringLiteral("mirrored against m1.jpg")}},
        };
        // Trace of the first case: members 1, 2 and 4 reached m0 rotated and member 3 reached m1
        // by rule, so m0 is the one that differs. m0 alone gets the text, named against m1.jpg.
        for (const TCase& c : cases) {
            TMatchGroup group;
            group.push_back({"/b/m0.jpg", {10, 10}});
            for (size_t k = 0; k < c.Links.size(); ++k) {
                TMatch member{"/b/m" + std::to_string(k + 1) + ".jpg", {10, 10}, c.Links[k].first};
                member.Partner = c.Links[k].second;
                group.push_back(member);
            }
            TMatchesModel model;
            model.SetThumbnailsEnabled(false);
            model.AddMatchGroup(group);
            // ViaAgainstRole holds the badge text with its partner, and the tool tip mentions a
            // partner exactly when that text is non-empty.
            for (int row = 0; row < model.ItemCount(); ++row) {
                QCOMPARE(model.index(row).data(TMatchesModel::ViaAgainstRole).toString(),
                         c.Expected[static_cast<size_t>(row)]);
                const QString tip = model.index(row).data(Qt::ToolTipRole).toString();
                QCOMPARE(tip.contains(QStringLiteral(" against ")),
                         !c.Expected[static_cast<size_t>(row)].isEmpty());
            }
        }
    }

    void layoutPutsHeadersAboveTilesAndHitsTiles() {
        TShownList shown(3);
        TListViewMatches& list = shown.list;
        list.AddMatchGroupToList(Group({"/a/1", "/a/2", "/a/3", "/a/4"}));
        list.AddMatchGroupToList(Group({"/b/1", "/b/2"}));
        QCoreApplication::processEvents();

        // Header rectangles use viewport coordinates, like visualRect, so they can be tested
        // against tile rectangles directly.
        const QRect header0 = list.GroupHeaderRect(0);
        const QRect header1 = list.GroupHeaderRect(1);
        QVERIFY(header0.isValid() && header1.isValid());
        QModelIndexList all;
        for (int row = 0; row < list.ItemCount(); ++row) {
            const QModelIndex index = list.model()->index(row, 0);
            const QRect rect = list.visualRect(index);
            // Every tile has the delegate's fixed size, which is worked out from the font metrics,
            // and a hit at its centre returns that same tile.
            QCOMPARE(rect.size(), TMatchTileDelegate::TileSize(QFontMetrics(list.font())));
            QCOMPARE(list.indexAt(rect.center()), index);
            QVERIFY(!rect.intersects(header0) && !rect.intersects(header1));
            // Group 0's four tiles lie between the two headers, and group 1's two tiles lie below
            // header 1.
            QVERIFY(row < 4 ? rect.top() >= header0.bottom() && rect.bottom() < header1.top()
                            : rect.top() >= header1.bottom());
        }
        // Four tiles in three columns: two rows, the second starting at the left again.
        const auto rect = [&](int row) { return list.visualRect(list.model()->index(row, 0)); };
        QCOMPARE(rect(3).left(), rect(0).left());
        QVERIFY(rect(3).top() > rect(0).top());
        QCOMPARE(rect(1).top(), rect(0).top());
        // Headers and the empty space after a short row hit nothing.
        QVERIFY(!list.indexAt(header1.center()).isValid());
        // Group 0 has four tiles in three columns, so column 2 of its second row is empty and
        // indexAt returns an invalid index there.
        QVERIFY(!list.indexAt(QPoint(rect(2).center().x(), rect(3).center().y())).isValid());

        // A narrower list flows the same tiles into fewer columns.
        list.resize(list.width() - rect(0).width() - 8, list.height());
        QCoreApplication::processEvents();
        QCOMPARE(list.ColumnCount(), 2);
        QCOMPARE(rect(2).left(), rect(0).left());
    }

    // Tiles removed from a shown list: the scroll range shrinks, hits move with the tiles, and
    // a name listed twice still answers its first tile.
    void removingTilesRelaysTheList() {
        TShownList shown(3);
        TListViewMatches& list = shown.list;
        // Thirty groups of three make 90 rows, enough for a vertical scroll range; every group
        // ends with the same path, so "/shared" is first found at row 2.
        for (int g = 0; g < 30; ++g)
            list.AddMatchGroupToList(Group(
                {"/g" + std::to_string(g) + "/1", "/g" + std::to_string(g) + "/2", "/shared"}));
        QCoreApplication::processEvents();
        QCOMPARE(list.FileListedIndex("/shared"), 2);
        const int before = list.verticalScrollBar()->maximum();
        QVERIFY(before > 0);
        // Sixty removals at row 0 take out groups 0 to 19, so /g20/1 becomes row 0 and the first
        // /shared is again at row 2.
        for (int i = 0; i < 60; ++i)
            QVERIFY(list.RemoveTile(0));
        QCoreApplication::processEvents();
        QVERIFY(list.verticalScrollBar()->maximum() < before);
        const QModelIndex first = list.model()->index(0, 0);
        QCOMPARE(list.indexAt(list.visualRect(first).center()), first);
        QCOMPARE(list.FileListedIndex("/g20/1"), 0);
        QCOMPARE(list.FileListedIndex("/shared"), 2);
    }

    void keyboardMovesThroughGroupsInColumns() {
        TShownList shown(3);
        TListViewMatches& list = shown.list;
        // Rows 0-4 in group 1 (3 + 2 tiles), rows 5-6 in group 2, row 7-8 in group 3.
        list.AddMatchGroupToList(Group({"/a/1", "/a/2", "/a/3", "/a/4", "/a/5"}));
        list.AddMatchGroupToList(Group({"/b/1", "/b/2"}));
        list.AddMatchGroupToList(Group({"/c/1", "/c/2"}));
        list.setFocus();
        // With three columns, group 0 has rows 0-2 and 3-4, group 1 has 5-6 and group 2 has 7-8.
        // Down keeps the column when the next row has it (1 to 4, 4 to 6, 3 to 5) and otherwise
        // takes that row's last tile (2 to 4). Down on the last row stays put (8 to 8), and Left
        // and Right follow list order across groups (4 to 5).
        const struct {
            int from;
            Qt::Key key;
            int to;
        } cases[] = {
            {0, Qt::Key_Right, 1}, {4, Qt::Key_Right, 5}, {5, Qt::Key_Left, 4},
            {1, Qt::Key_Down, 4},  {2, Qt::Key_Down, 4},  {4, Qt::Key_Down, 6},
            {3, Qt::Key_Down, 5},  {6, Qt::Key_Up, 4},    {5, Qt::Key_Up, 3},
            {4, Qt::Key_Up, 1},    {6, Qt::Key_Down, 8},  {8, Qt::Key_Down, 8},
            {3, Qt::Key_Home, 0},  {3, Qt::Key_End, 8},
        };
        for (const auto& c : cases) {
            // Setting the current index before each key makes every case start from its own row,
            // whatever the previous case left behind.
            list.setCurrentIndex(list.model()->index(c.from, 0));
            QTest::keyClick(&list, c.key);
            // The failure message prints the key in hex so that the key code can be read.
            QVERIFY2(list.currentIndex().row() == c.to,
                     qPrintable(QStringLiteral("from %1 key %2 reached %3 instead of %4")
                                    .arg(c.from)
                                    .arg(c.key, 0, 16)
                                    .arg(list.currentIndex().row())
                                    .arg(c.to)));
        }
        // Shift with arrows extends in list order across the group boundary.
        list.setCurrentIndex(list.model()->index(3, 0));
        // A plain Right first moves from 3 to 4 and sets the anchor there; the two Shift+Right
        // presses then extend the selection to 5 and 6, across the group boundary.
        QTest::keyClick(&list, Qt::Key_Right);
        QTest::keyClick(&list, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&list, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(list.SelectedRows(), (std::vector<int>{4, 5, 6}));
    }

    void mouseSelectionAndSignals() {
        TShownList shown(3);
        TListViewMatches& list = shown.list;
        list.AddMatchGroupToList(Group({"/a/1", "/a/2", "/a/3", "/a/4"}));
        list.AddMatchGroupToList(Group({"/b/1", "/b/2"}));
        // SelectItem carries the tile's file data and whether the tile became selected; the spy
        // keeps every emission in order.
        QSignalSpy select(&list, &TListViewMatches::SelectItem);

        shown.Click(1);
        QCOMPARE(list.SelectedRows(), std::vector<int>{1});
        QCOMPARE(select.count(), 1);
        QCOMPARE(select[0][0].value<TFileData>().FileName, std::string("/a/2"));
        QCOMPARE(select[0][1].toBool(), true);

        // Shift selects from the anchor in list order, even where the tiles do not form a
        // rectangle on screen (tile 2 ends the first row, tile 4 starts the next group).
        shown.Click(4, Qt::ShiftModifier);
        QCOMPARE(list.SelectedRows(), (std::vector<int>{1, 2, 3, 4}));
        // A Ctrl-click toggles a single tile: tile 2 leaves the selection, and the signal reports
        // it with false.
        shown.Click(2, Qt::ControlModifier);
        QCOMPARE(list.SelectedRows(), (std::vector<int>{1, 3, 4}));
        QCOMPARE(select.last()[0].value<TFileData>().FileName, std::string("/a/3"));
        QCOMPARE(select.last()[1].toBool(), false);
        shown.Click(5, Qt::ControlModifier);
        QCOMPARE(list.SelectedRows(), (std::vector<int>{1, 3, 4, 5}));

        select.clear();
        shown.Click(0);
        QCOMPARE(list.SelectedRows(), std::vector<int>{0});
        // One signal per tile: the four deselections, then the newly selected tile.
        QCOMPARE(select.count(), 5);
        QCOMPARE(select.last()[0].value<TFileData>().FileName, std::string("/a/1"));
        QCOMPARE(select.last()[1].toBool(), true);

        // A click on empty space clears the selection; a right click there asks for no menu.
        QSignalSpy menu(&list, &TListViewMatches::TileContextMenuRequested);
        // The centre of a group header hits no tile, so it counts as empty space for both buttons.
        const QPoint empty = list.GroupHeaderRect(1).center();
        QTest::mouseClick(list.viewport(), Qt::RightButton, Qt::NoModifier, empty);
        QCOMPARE(menu.count(), 0);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, empty);
        QVERIFY(list.SelectedRows().empty());
        // A right click on a tile asks for a menu and passes that tile's row as the argument.
        QTest::mouseClick(list.viewport(), Qt::RightButton, Qt::NoModifier, shown.Centre(5));
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu[0][0].toInt(), 5);

        QSignalSpy del(&list, &TListViewMatches::DeleteKeyPressed);
        list.setFocus();
        // Delete only raises DeleteKeyPressed, and the spy sees exactly one emission.
        QTest::keyClick(&list, Qt::Key_Delete);
        QCOMPARE(del.count(), 1);

        // A rubber band from the header of group 1 over its first tile row.
        const QPoint from(2, list.GroupHeaderRect(0).center().y());
        const QPoint to = shown.Centre(2);
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, from);
        // The move is built by hand with the left button in its buttons field, so the view treats
        // it as a drag from the press point rather than a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), list.viewport()->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, to);
        // The band spans tiles 0 to 2, the first row of group 0, and selects exactly those.
        QCOMPARE(list.SelectedRows(), (std::vector<int>{0, 1, 2}));
    }

    void thumbnailGeometry() {
        TPictures pictures;
        // The picture is scaled to fit 160 x 120 with its aspect kept, is never enlarged, and is
        // centred. For example, 4000 x 1000 becomes 160 x 40 at y = (120 - 40) / 2 = 40, 300 x 600
        // becomes 60 x 120 at x = 50, and 100 x 80 keeps its size at 30, 20.
        const struct {
            const char* name;
            int width, height;
            QRect band; // where the picture lands in the 160 x 120 thumbnail
        } cases[] = {
            {"wide.png", 4000, 1000, QRect(0, 40, 160, 40)},
            {"small.png", 100, 80, QRect(30, 20, 100, 80)},
            {"tall.png", 300, 600, QRect(50, 0, 60, 120)},
            {"exact.png", 160, 120, QRect(0, 0, 160, 120)},
        };
        for (const auto& c : cases) {
            const std::string path =
                pictures.Solid(QString::fromLatin1(c.name), c.width, c.height, 0xFF2060A0);
            QImage thumbnail;
            int w = -1, h = -1;
            QVERIFY(MakeThumbnail(path, thumbnail, 160, 120, w, h));
            QCOMPARE(thumbnail.size(), QSize(160, 120));
            // w and h receive the file's own size, which is checked only when FreeImage is
            // present.
            if (FreeImageAvailable())
                QCOMPARE(QSize(w, h), QSize(c.width, c.height));
            // Every row and every third column are sampled: inside the band alpha must be 255 and
            // outside it 0, so the margins stay transparent rather than filled.
            for (int y = 0; y < 120; y += 1)
                for (int x = 0; x < 160; x += 3) {
                    const bool inside = c.band.contains(x, y);
                    QVERIFY2(Alpha(thumbnail, x, y) == (inside ? 255 : 0),
                             qPrintable(QStringLiteral("%1 at %2,%3").arg(c.name).arg(x).arg(y)));
                }
            // The colour passes through unchanged at the centre of the band.
            QCOMPARE(thumbnail.pixel(c.band.center()), 0xFF2060A0u);
        }
    }

    // Where a palette picture is transparent, the view's background shows, not black.
    void paletteTransparencyShowsTheBackground() {
        if (!FreeImageAvailable())
            QSKIP("libfreeimage.so.3 is not installed");
        TPictures pictures;
        const std::string path = pictures.HalfTransparent(QStringLiteral("half.png"), 100, 80);
        QImage thumbnail;
        int w = 0, h = 0;
        // 100 x 80 fits 160 x 120 unscaled at 30, 20, so thumbnail x 50 is picture x 20 in the red
        // half, and x 110 is picture x 80 in the transparent half.
        QVERIFY(MakeThumbnail(path, thumbnail, 160, 120, w, h));
        QCOMPARE(thumbnail.pixel(50, 60), 0xFFFF0000u); // the picture sits at 30,20
        QCOMPARE(Alpha(thumbnail, 110, 60), 0);

        TPicturePreview preview;
        preview.resize(200, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.LoadPicture(path);
        QTRY_VERIFY(!preview.Busy());
        QCOMPARE(preview.PictureSize(), QSize(100, 80));
        const QRect drawn = preview.DisplayedRect();
        const QImage shot = preview.grab().toImage();
        // The background-role colour is what a transparent area of the preview must show.
        const QColor background = preview.palette().color(preview.backgroundRole());
        // Points a quarter and three quarters of the way across the drawn rectangle fall in the
        // red and the transparent half at any scale the preview picks.
        QCOMPARE(shot.pixelColor(drawn.left() + drawn.width() / 4, drawn.center().y()),
                 QColor(Qt::red));
        QCOMPARE(shot.pixelColor(drawn.right() - drawn.width() / 4, drawn.center().y()),
                 background);
    }

    void undecodablePictureGetsTheErrorText() {
        TPictures pictures;
        QImage thumbnail;
        int w = -1, h = -1;
        // An unreadable file still produces a thumbnail and a true result; the size comes back as
        // 0 x 0, and the image carries the error text instead of a picture.
        QVERIFY(MakeThumbnail(pictures.Bytes("broken.jpg", "not a picture at all"), thumbnail, 160,
                              120, w, h));
        QCOMPARE(QSize(w, h), QSize(0, 0));
        int red = 0, black = 0, clear = 0;
        QRect inked;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const QRgb p = thumbnail.pixel(x, y);
                if (qAlpha(p) == 0) {
                    ++clear;
                    continue;
                }
                inked |= QRect(x, y, 1, 1);
                // Red ink and dark ink are counted separately; both must be present for the text
                // to count as drawn.
                red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
                black += qAlpha(p) > 100 && qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60;
            }
        QVERIFY(red > 20 && black > 5);
        // More than three quarters of the 19200 pixels, that is over 14400, must stay transparent.
        QVERIFY(clear > 160 * 120 * 3 / 4);
        // Centred and whole: the ink's middle is the thumbnail's, nothing cut at the sides.
        QVERIFY(qAbs(inked.center().x() - 80) <= 3 && qAbs(inked.center().y() - 60) <= 3);
        QVERIFY(inked.left() > 0 && inked.right() < 159);

        // The text is drawn once per size and ratio: another size gets its own, the same size
        // the same pixels.
        QImage larger, again;
        QVERIFY(
            MakeThumbnail(pictures.Bytes("broken2.jpg", "nor this"), larger, 240, 180, w, h, 1.5));
        QCOMPARE(larger.size(), QSize(240, 180));
        QCOMPARE(larger.devicePixelRatio(), 1.5);
        QVERIFY(MakeThumbnail(pictures.Bytes("broken3.jpg", "nor this"), again, 160, 120, w, h));
        // Same size and ratio as the first call, so the pixels must be identical, which QImage's
        // equality compares.
        QCOMPARE(again, thumbnail);
        QCOMPARE(again.devicePixelRatio(), 1.0);
    }

    void placeholderIsOurDrawing() {
        // NoThumbnailPicture is 160 x 120 and 24 bits deep, so it has no alpha; a corner pixel
        // must be light and the pixel at 80, 44 darker.
        const QImage placeholder = NoThumbnailPicture();
        QCOMPARE(placeholder.size(), QSize(160, 120));
        QCOMPARE(placeholder.depth(), 24);
        QVERIFY(qGray(placeholder.pixel(3, 3)) > 200);   // light grey ground
        QVERIFY(qGray(placeholder.pixel(80, 44)) < 190); // the cross
        // LoadErrorThumbnail takes its size from its arguments.
        QCOMPARE(LoadErrorThumbnail(80, 60).size(), QSize(80, 60));
    }

    void thumbnailsReachTheirTilesAndSetDimensions() {
        TPictures pictures;
        const std::string good = pictures.Solid("good.png", 300, 200, 0xFF00FF00);
        const std::string broken = pictures.Bytes("broken.png", "garbage");
        // FreeImage refuses ".ico" names that hold a PNG; the built-in readers take it.
        const std::string builtin = pictures.Solid("builtin.ico", 50, 40, 0xFFFF0000);
        TListViewMatches list;
        // Every member is listed as 7 x 7; the thumbnail jobs replace this with the measured size,
        // or with 0 x 0 where the test expects none, even for the .ico tile.
        list.AddMatchGroupToList(Group({good, broken, builtin}, 7, 7));
        TMatchesModel& model = *list.MatchesModel();
        QVERIFY(SettleThumbnails(model));
        for (int row = 0; row < 3; ++row)
            QVERIFY(model.HasThumbnail(row));
        const auto groups = list.Groups();
        if (FreeImageAvailable())
            QCOMPARE(QSize(groups[0][0].Width, groups[0][0].Height), QSize(300, 200));
        QCOMPARE(QSize(groups[0][1].Width, groups[0][1].Height), QSize(0, 0));
        QCOMPARE(QSize(groups[0][2].Width, groups[0][2].Height), QSize(0, 0));
        const QImage thumbnail = model.Thumbnail(2);
        // A red centre pixel shows that the .ico tile holds a decoded picture.
        QCOMPARE(thumbnail.pixel(80, 60), 0xFFFF0000u); // a real picture, not the error text
    }

    void lateAndStaleThumbnailsAreDropped() {
        TPictures pictures;
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back(pictures.Solid(QStringLiteral("p%1.png").arg(i), 800, 600, 0xFF808080));
        TListViewMatches list;
        TMatchesModel& model = *list.MatchesModel();
        // Twenty groups of two, with thumbnails left on, so each add queues jobs.
        for (int i = 0; i < 40; i += 2)
            list.AddMatchGroupToList(TMatchGroup{{names[i], {1, 1}}, {names[i + 1], {1, 1}}});
        list.ClearMatches(); // jobs are running now
        list.AddMatchGroupToList(TMatchGroup{{names[0], {1, 1}}, {names[1], {1, 1}}});
        QVERIFY(SettleThumbnails(model));
        QCOMPARE(list.ItemCount(), 2);
        // Only the two current tiles hold thumbnails; results from jobs started before the clear
        // never entered the cache.
        QCOMPARE(model.CachedThumbnailCount(), 2);

        // A result for a tile that is gone, or for another file, changes nothing.
        const auto before = list.Groups();
        // The first message stands for a tile that is gone; the second has row 0's current key but
        // another file name, so neither may update a tile.
        TThumbnailReadyMessage stale(1, names[0], QImage(160, 120, QImage::Format_ARGB32), 5, 5);
        model.MessageThumbnailReady(stale);
        TThumbnailReadyMessage other(model.Key(0), names[7],
                                     QImage(160, 120, QImage::Format_ARGB32), 5, 5);
        model.MessageThumbnailReady(other);
        // Groups being unchanged means that neither message set the 5 x 5 dimensions.
        QCOMPARE(list.Groups(), before);

        // Thumbnails off: no job at all, and the tiles keep the match dimensions.
        list.ClearMatches();
        list.SetThumbnailsEnabled(false);
        list.AddMatchGroupToList(TMatchGroup{{names[2], {3, 4}}, {names[3], {3, 4}}});
        // With thumbnails off, adding tiles queues nothing, so the pool is empty straight after
        // the add.
        QCOMPARE(model.ThumbnailPool().PendingCount(), size_t(0));
        QVERIFY(SettleThumbnails(model));
        QVERIFY(!model.HasThumbnail(0));
        QCOMPARE(list.Groups()[0][0].Width, 3);
    }

    void boundedCacheKeepsVisibleTilesAndRemakesDroppedOnes() {
        TPictures pictures;
        const std::string a = pictures.Solid("a.png", 64, 64, 0xFF0000FF);
        const std::string b = pictures.Solid("b.png", 64, 64, 0xFF00FFFF);
        TMatchesModel model;
        // A limit of 0 keeps no thumbnail for rows that are not on screen.
        model.SetThumbnailCacheLimit(0);
        model.AddMatchGroup(TMatchGroup{{a, {1, 1}}, {b, {1, 1}}});
        QVERIFY(SettleThumbnails(model));
        // Nothing on screen: dropped at once, yet the measured size stays with the tile.
        QCOMPARE(model.CachedThumbnailCount(), 0);
        if (FreeImageAvailable())
            QCOMPARE(model.FileData(1).Width, 64);

        // Making row 1 visible queues its dropped thumbnail again, so at most one job waits.
        model.SetVisibleRows(1, 1);
        QCOMPARE(model.ThumbnailPool().PendingCount() <= 1, true);
        QVERIFY(SettleThumbnails(model));
        QVERIFY(!model.HasThumbnail(0));
        QVERIFY(model.HasThumbnail(1)); // on screen: kept whatever the bound
        // -1, -1 marks no row as visible; setting the limit again evicts everything it no longer
        // allows, which here is all of it.
        model.SetVisibleRows(-1, -1);
        model.SetThumbnailCacheLimit(0);
        QCOMPARE(model.CachedThumbnailCount(), 0);
    }

    void poolServesPrioritizedJobsFirst() {
        TPictures pictures;
        const std::string path = pictures.Solid("big.png", 1600, 1200, 0xFF336699);
        // Receives the pool's posted events and records their keys in delivery order; every other
        // event goes to QObject as usual.
        struct TCollector : QObject {
            std::vector<uint64_t> keys;
            bool event(QEvent* e) override {
                if (e->type() != ThumbnailReadyEventType)
                    return QObject::event(e);
                keys.push_back(static_cast<TThumbnailReadyMessage*>(e)->Key);
                return true;
            }
        } collector;
        {
            // The pool lives only inside this block; its posted events are delivered after it is
            // gone, once WaitForDone has returned.
            TThumbnailPool pool(&collector, 1);
            // Twelve jobs on the same large file; 12 and 11 are moved to the front and 10 is
            // withdrawn, which leaves 11 results.
            for (uint64_t key = 1; key <= 12; ++key)
                pool.Add(key, path, QSize(160, 120), 1.0);
            pool.Prioritize({12, 11});
            pool.Cancel(10);
            QVERIFY(pool.WaitForDone(60000));
        }
        QCoreApplication::sendPostedEvents(&collector, ThumbnailReadyEventType);
        QCOMPARE(collector.keys.size(), size_t(11));
        // The first job may have started before the others were queued.
        const std::vector<uint64_t> head(collector.keys.begin(), collector.keys.begin() + 3);
        // 12 and 11 must both be among the first three keys; the order between them is left open.
        QVERIFY(std::find(head.begin(), head.end(), 12) != head.end());
        QVERIFY(std::find(head.begin(), head.end(), 11) != head.end());
        QVERIFY(std::find(collector.keys.begin(), collector.keys.end(), 10) ==
                collector.keys.end());
    }

    void previewFitsKeepsAspectAndBlendsAlpha() {
        TPicturePreview preview;
        preview.resize(200, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // 40 x 20 at half alpha; scaled into 200 x 200 with its 2:1 ratio kept, it becomes 200 x
        // 100, centred at y = (200 - 100) / 2 = 50.
        QImage small(40, 20, QImage::Format_ARGB32);
        small.fill(qRgba(255, 0, 0, 128));
        preview.SetPicture(small);
        QTRY_VERIFY(!preview.Busy());
        QCOMPARE(preview.PictureSize(), QSize(40, 20));
        QCOMPARE(preview.DisplayedRect(), QRect(0, 50, 200, 100)); // enlarged, centred
        const QImage shot = preview.grab().toImage();
        const QColor background = preview.palette().color(preview.backgroundRole());
        const QColor middle = shot.pixelColor(100, 100);
        // Red at alpha 128 over the background puts each channel near the mean of 255 or 0 and the
        // background's value, within 3 to allow for rounding.
        QVERIFY(qAbs(middle.red() - (255 + background.red()) / 2) <= 3);
        QVERIFY(qAbs(middle.green() - background.green() / 2) <= 3);
        // y 20 lies above the drawn rectangle, so the pixel there is pure background.
        QCOMPARE(shot.pixelColor(100, 20), background);
    }

    void selectingTilesFillsThePictureInformation() {
        if (!FreeImageAvailable())
            QSKIP("libfreeimage.so.3 is not installed");
        TPictures pictures;
        const std::string first = pictures.Solid("first.png", 64, 48, 0xFF0000FF);
        const std::string second = pictures.Solid("second.png", 30, 90, 0xFFFF0000);
        const std::string broken = pictures.Bytes("broken.png", QByteArray(1023, 'x'));
        const std::string gone = pictures.Solid("gone.png", 10, 10, 0xFF000000);

        TShownList shown(3);
        TListViewMatches& list = shown.list;
        TPicturePreview preview;
        preview.resize(120, 120);
        QLabel fileName(QStringLiteral("...")), folder(QStringLiteral("...")),
            size(QStringLiteral("...")), dimensions(QStringLiteral("..."));
        // The panel ties the list's selection to the preview and the four labels, which all start
        // as "...".
        auto* panel =
            new TPictureInfoPanel(&list, &preview, &fileName, &folder, &size, &dimensions);
        // Members carry no dimensions, so the "64x48" shown has to come from reading the file.
        list.AddMatchGroupToList(TMatchGroup{{first, {}}, {second, {}}, {broken, {}}, {gone, {}}});
        const QString dir = pictures.dir.path() + QLatin1Char('/');
        const auto labels = [&] {
            return QStringList{fileName.text(), folder.text(), size.text(), dimensions.text()};
        };

        shown.Click(0);
        QTRY_VERIFY(!preview.Busy());
        // The labels are the file name, the folder with a trailing slash, the file's formatted
        // byte size, and width x height.
        QCOMPARE(labels(),
                 (QStringList{QStringLiteral("first.png"), dir,
                              FormatByteSize(QFileInfo(QString::fromStdString(first)).size()),
                              QStringLiteral("64x48")}));

        // Ctrl-clicking two more: each newly selected tile is shown in turn; the broken one
        // keeps the previous picture and its "Dimensions:".
        shown.Click(1, Qt::ControlModifier);
        shown.Click(2, Qt::ControlModifier);
        QTRY_VERIFY(!preview.Busy());
        QCOMPARE(labels(), (QStringList{QStringLiteral("broken.png"), dir,
                                        QStringLiteral("1023 Byte"), QStringLiteral("30x90")}));
        QCOMPARE(preview.PictureSize(), QSize(30, 90));

        // Deselecting, a vanished file and a selection by criteria change nothing.
        shown.Click(1, Qt::ControlModifier);
        QVERIFY(QFile::remove(QString::fromStdString(gone)));
        shown.Click(3, Qt::ControlModifier);
        // With SelectingByCriteria set around a click, the panel ignores that selection, as the
        // unchanged labels and picture show.
        panel->SelectingByCriteria = true;
        shown.Click(0);
        panel->SelectingByCriteria = false;
        QTRY_VERIFY(!preview.Busy());
        QCOMPARE(labels(), (QStringList{QStringLiteral("broken.png"), dir,
                                        QStringLiteral("1023 Byte"), QStringLiteral("30x90")}));
        QCOMPARE(preview.PictureSize(), QSize(30, 90));
    }

    // While a slow picture decodes the view shows "Loading…", not the picture before; a newer
    // selection does not wait for it, and its late result is dropped.
    void previewShowsLoadingAndTheNewestSelectionFirst() {
        // The slow decoder waits on this condition until release is set; the counters are atomics
        // because decoding runs off the test's thread while the test keeps checking.
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        std::atomic<int> slowDecodes{0};
        std::atomic<bool> slowReturned{false};
        const auto releaseSlow = [&] {
            std::lock_guard hold(lock);
            release = true;
            released.notify_all();
        };
        // The deleter runs when the test returns, including an early return from a failed check,
        // so the blocked decoder is always released and never waits forever.
        const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { releaseSlow(); });
        // Fills a 32-bit picture of w x h with one ARGB value, treating Bits as w * h contiguous
        // pixels.
        const auto fill = [](TBitmap32& picture, int w, int h, uint32_t argb) {
            picture.SetSize(w, h);
            std::fill(picture.Bits(), picture.Bits() + w * h, argb);
        };

        TPicturePreview preview;
        preview.resize(200, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // "slow" blocks and then gives 300 x 100 green, "quick" gives 40 x 80 blue at once, and
        // every other name fails to decode.
        preview.SetDecoder([&](const std::string& name, TBitmap32& picture) {
            if (name == "slow") {
                ++slowDecodes;
                std::unique_lock hold(lock);
                released.wait(hold, [&] { return release; });
                fill(picture, 300, 100, 0xFF00FF00);
                slowReturned = true;
                return true;
            }
            if (name == "quick") {
                fill(picture, 40, 80, 0xFF0000FF);
                return true;
            }
            return false;
        });
        QImage red(10, 10, QImage::Format_ARGB32);
        red.fill(Qt::red);
        preview.SetPicture(red);
        QTRY_VERIFY(!preview.Busy());
        const QColor background = preview.palette().color(preview.backgroundRole());
        // The set of colours seen on every second pixel of a grab, which is enough to tell which
        // picture or text is drawn.
        const auto colours = [&preview] {
            const QImage shot = preview.grab().toImage();
            QSet<QRgb> seen;
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    seen.insert(shot.pixel(x, y));
            return seen;
        };
        QVERIFY(colours().contains(QColor(Qt::red).rgb()));

        QSignalSpy settled(&preview, &TPicturePreview::PictureSettled);
        preview.LoadPicture("slow");
        // Waiting until the slow decode has begun makes sure ShowsLoading is checked while it is
        // running.
        QTRY_COMPARE(slowDecodes.load(), 1);
        QVERIFY(preview.ShowsLoading());
        QSet<QRgb> loading = colours();
        QVERIFY(!loading.contains(QColor(Qt::red).rgb())); // the picture before is gone
        loading.remove(background.rgb());
        QVERIFY(!loading.isEmpty()); // and the text is drawn

        preview.LoadPicture("quick");
        // The quick request completes while the slow decoder is still blocked, so the newer
        // selection is not held back by the older one.
        QTRY_VERIFY(!preview.Busy()); // while the slow decode still runs
        QVERIFY(!slowReturned);
        QCOMPARE(preview.PictureSize(), QSize(40, 80));
        QVERIFY(!preview.ShowsLoading());
        QVERIFY(colours().contains(QColor(Qt::blue).rgb()));
        // One PictureSettled so far, and it came from the quick load.
        QCOMPARE(settled.count(), 1);

        releaseSlow();
        QTRY_VERIFY(slowReturned);
        // After the slow decoder returns, a short wait gives its result time to arrive; the size
        // must still be 40 x 80, with no second signal.
        QTest::qWait(50);
        QCOMPARE(preview.PictureSize(), QSize(40, 80)); // the late result is dropped
        QCOMPARE(settled.count(), 1);

        // A file that cannot be decoded brings the picture before back.
        preview.LoadPicture("junk");
        QTRY_VERIFY(!preview.Busy());
        QCOMPARE(settled.count(), 2);
        QCOMPARE(settled.last().first().toBool(), false);
        QVERIFY(!preview.ShowsLoading());
        QVERIFY(colours().contains(QColor(Qt::blue).rgb()));
    }

    void previewSettlesToTheLastDecodablePicture() {
        if (!FreeImageAvailable())
            QSKIP("libfreeimage.so.3 is not installed");
        TPictures pictures;
        const std::string a = pictures.Solid("a.png", 2000, 1500, 0xFF0000FF);
        const std::string b = pictures.Solid("b.png", 20, 10, 0xFF00FF00);
        const std::string bad = pictures.Bytes("bad.png", "junk");
        const struct {
            std::vector<std::string> requests;
            QSize shown;
        } cases[] = {
            {{a, bad}, QSize(2000, 1500)},
            {{b, a}, QSize(2000, 1500)},
            {{a, b, bad, bad}, QSize(20, 10)},
            {{bad}, QSize(20, 10)}, // starts from the previous case's picture
        };
        // Requests are sent back to back, and the preview ends on the last one that decodes: {a,
        // bad} and {b, a} both end on a, and {a, b, bad, bad} on b. {bad} alone keeps b, because
        // one preview is shared across all cases.
        TPicturePreview preview;
        preview.resize(100, 100);
        for (const auto& c : cases) {
            for (const std::string& request : c.requests)
                preview.LoadPicture(request);
            // The 2000 x 1500 decode is given a longer timeout of 20000.
            QTRY_VERIFY_WITH_TIMEOUT(!preview.Busy(), 20000);
            QCOMPARE(preview.PictureSize(), c.shown);
            QCOMPARE(preview.DisplayedImage().isNull(), false);
        }
    }
};

// QTEST_MAIN supplies main and the application object, and the .moc include builds the meta-object
// code for the Q_OBJECT class defined in this file.
QTEST_MAIN(TestListViewMatches)
#include "tst_listviewmatches.moc"
