// The compare view: reached from the list, the file menu and the keys; its modes, the zoom and
// pan both pictures share, the count it shows against the engine's, marks that are the list's
// selection, and a pair with a picture that cannot be decoded.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "compare/pairdifference.h"
#include "picture/decoding/decoderpool.h"
#include "picture/loadthreads.h"
#include "platform/files.h"
#include "results/comparefacts.h"
#include "results/widgets/compareview.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/renamedialog.h"

#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <filesystem>

using namespace qvx;

namespace {

// A picture with structure everywhere, so a near copy and a turned copy are told apart.
QImage Scene(int width, int height, int shift = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + shift) & 255, (y * 255 / height) & 255,
                                ((x / 16 + y / 16) % 2) * 200));
    QPainter painter(&image);
    painter.setBrush(Qt::yellow);
    painter.drawEllipse(QRect(width / 5, height / 4, width / 3, height / 3));
    return image;
}

std::string Save(const std::string& folder, const char* name, const QImage& image) {
    const std::string path = folder + "/" + name;
    if (!image.save(QString::fromStdString(path), "PNG"))
        qFatal("cannot write %s", path.c_str());
    return path;
}

TMatch Member(const std::string& path, int width, int height) {
    return {path, {width, height}};
}

} // namespace

class TestCompareView : public QObject {
    Q_OBJECT
    std::unique_ptr<qvxtest::TSandbox> fSandbox;
    std::string fFolder;

private slots:
    void init() {
        fSandbox = std::make_unique<qvxtest::TSandbox>();
        fFolder = QFile::encodeName(fSandbox->dir->path()).toStdString() + "/pictures";
        std::filesystem::create_directories(fFolder);
    }
    void cleanup() { fSandbox.reset(); }

    // Two tiles selected and Enter: those two; one tile: it and its group's first member; the
    // file menu's "Compare with..." entries. The count shown is the engine's for the pair.
    void opensFromEachEntryPointWithTheEnginesCount() {
        const std::string a = Save(fFolder, "a.png", Scene(200, 150));
        const std::string b = Save(fFolder, "b.png", Scene(200, 150, 12));
        const std::string c = Save(fFolder, "c.png", Scene(200, 150, 40));
        TFormMain form;
        form.ListViewMatches->AddMatchGroupToList(
            {Member(a, 200, 150), Member(b, 200, 150), Member(c, 200, 150)});
        TMatchesModel* model = form.ListViewMatches->MatchesModel();
        QItemSelectionModel* selection = form.ListViewMatches->selectionModel();

        selection->select(model->index(1), QItemSelectionModel::Select);
        selection->select(model->index(2), QItemSelectionModel::Select);
        QTest::keyClick(form.ListViewMatches, Qt::Key_Return);
        QVERIFY(form.CompareView && form.CompareView->isVisible());
        TCompareView* view = form.CompareView;
        QCOMPARE(view->LeftRow(), 1);
        QCOMPARE(view->RightRow(), 2);
        // Selecting only chose the pair: it starts unmarked.
        QVERIFY(form.ListViewMatches->SelectedRows().empty());
        QTRY_VERIFY_WITH_TIMEOUT(view->Settled(), 30000);

        // What the view says is what the engine counts for these two compare bitmaps.
        const TCompareParameters parameters;
        const TCompareBitmapLoad left = LoadCompareBitmap(b, parameters, DisplayDecoders());
        const TCompareBitmapLoad right = LoadCompareBitmap(c, parameters, DisplayDecoders());
        const TPairDifference expected = ComparePair(left.Bitmap, right.Bitmap, parameters);
        QVERIFY(expected.Comparable);
        QCOMPARE(view->Difference().Differing, expected.Differing);
        QCOMPARE(view->Difference().Match, expected.Match);
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("CompareDifference"))->text(),
                 DifferenceSentence(expected));
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("CompareScore"))->text(),
                 QStringLiteral("(score %1)")
                     .arg(TMatchesModel::ScoreText(static_cast<int32_t>(expected.Differing),
                                                   expected.Allowed, false)));
        QVERIFY(view->findChild<QLabel*>(QStringLiteral("CompareDifference"))
                    ->text()
                    .endsWith(QStringLiteral("positions differ; at most 562 may")));
        QCOMPARE(view->FactRows()[0].First, QStringLiteral("b.png"));
        QCOMPARE(view->FactRows()[3].First, QStringLiteral("200x150"));

        form.ListViewMatches->clearSelection();
        selection->select(model->index(2), QItemSelectionModel::Select);
        QTest::keyClick(form.ListViewMatches, Qt::Key_C);
        QCOMPARE(view->LeftRow(), 2);
        QCOMPARE(view->RightRow(), 0);

        QStringList offered;
        form.ContextMenuHook = [&](const QStringList& entries) {
            offered = entries;
            return QStringLiteral("Compare with b.png");
        };
        form.ListViewMatches->clearSelection();
        form.ListViewMatchesContextMenu(0, QPoint());
        QVERIFY(offered.contains(QStringLiteral("Compare with c.png")));
        QCOMPARE(view->LeftRow(), 0);
        QCOMPARE(view->RightRow(), 1);
        view->close();
    }

    // Modes by key, one zoom and pan for both pictures, flip with Space.
    void modesZoomAndPanStayLocked() {
        const std::string a = Save(fFolder, "a.png", Scene(320, 240));
        const std::string b = Save(fFolder, "b.png", Scene(640, 480, 8));
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        list.AddMatchGroupToList({Member(a, 320, 240), Member(b, 640, 480)});
        TCompareView view(&list, TCompareParameters{});
        view.resize(1000, 700);
        view.show();
        QVERIFY(view.ShowPair(0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(view.Settled(), 30000);
        TCompareCanvas* canvas = view.Canvas();

        const struct {
            Qt::Key Key;
            TCompareMode Mode;
        } modes[] = {{Qt::Key_F, TCompareMode::Flip},
                     {Qt::Key_L, TCompareMode::Slider},
                     {Qt::Key_D, TCompareMode::Difference},
                     {Qt::Key_S, TCompareMode::SideBySide}};
        for (const auto& m : modes) {
            QTest::keyClick(&view, m.Key);
            QCOMPARE(canvas->Mode(), m.Mode);
        }

        // Side by side, the two pictures cover the same area whatever their own sizes.
        QVERIFY(canvas->Fitted());
        QCOMPARE(canvas->PictureRect(0).size(), canvas->PictureRect(1).size());
        const double fitted = canvas->Scale();
        QTest::keyClick(&view, Qt::Key_Plus);
        QVERIFY(!canvas->Fitted());
        QVERIFY(qAbs(canvas->Scale() - fitted * 1.25) < 1e-9);
        QTest::keyClick(&view, Qt::Key_1);
        QCOMPARE(canvas->Scale(), 1.0);
        QCOMPARE(canvas->PictureRect(0).size(), QSizeF(320, 240));
        QCOMPARE(canvas->PictureRect(1).size(), QSizeF(320, 240));

        // The wheel zooms about the cursor: the picture point under it stays.
        const QRectF before = canvas->PictureRect(0);
        const QPointF at = before.topLeft() + QPointF(40, 30);
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        const QRectF after = canvas->PictureRect(0);
        QVERIFY(qAbs(canvas->Scale() - 1.25) < 1e-9);
        QVERIFY(qAbs((at.x() - after.left()) / after.width() - 40.0 / 320) < 1e-6);
        QCOMPARE(canvas->PictureRect(1).size(), after.size());

        // A drag pans both.
        const QPoint from = canvas->PictureRect(0).center().toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas, from + QPoint(30, 10));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, from + QPoint(30, 10));
        QVERIFY(qAbs(canvas->PictureRect(0).left() - after.left() - 30) < 1.0);
        QVERIFY(qAbs(canvas->PictureRect(1).left() - canvas->PictureRect(0).left() -
                     (canvas->width() - (canvas->width() - 6) / 2)) < 1.0);
        QTest::keyClick(&view, Qt::Key_0);
        QVERIFY(canvas->Fitted());

        // Flip keeps place and zoom; Space swaps.
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(canvas->Mode(), TCompareMode::Flip);
        QVERIFY(canvas->ShowingSecond());
        QTest::keyClick(&view, Qt::Key_Space);
        QVERIFY(!canvas->ShowingSecond());

        // The full-resolution difference is made off the window's thread and shown.
        QTest::keyClick(&view, Qt::Key_D);
        view.SetShowFullDifference(true);
        QTRY_VERIFY_WITH_TIMEOUT(view.FullDifferenceReady(), 30000);
    }

    // Q and W mark a side for deletion as the list's selection; Delete asks, then the window
    // trashes the marked picture and the view goes on with what is left.
    void marksAreTheSelectionAndDeleteGoesThroughTheWindow() {
        const std::string a = Save(fFolder, "a.png", Scene(120, 90));
        const std::string b = Save(fFolder, "b.png", Scene(120, 90, 4));
        const std::string c = Save(fFolder, "c.png", Scene(120, 90, 8));
        TFormMain form;
        form.ListViewMatches->AddMatchGroupToList(
            {Member(a, 120, 90), Member(b, 120, 90), Member(c, 120, 90)});
        QVERIFY(form.OpenCompare(0, 1));
        TCompareView* view = form.CompareView;
        QTest::keyClick(view, Qt::Key_W);
        QCOMPARE(form.ListViewMatches->SelectedRows(), std::vector<int>{1});
        QTest::keyClick(view, Qt::Key_Q);
        QCOMPARE(form.ListViewMatches->SelectedRows(), std::vector<int>{0});
        QTest::keyClick(view, Qt::Key_U);
        QVERIFY(form.ListViewMatches->SelectedRows().empty());

        QTest::keyClick(view, Qt::Key_N);
        QCOMPARE(view->LeftRow(), 0);
        QCOMPARE(view->RightRow(), 2);
        QTest::keyClick(view, Qt::Key_P);
        QCOMPARE(view->RightRow(), 1);

        QTest::keyClick(view, Qt::Key_W);
        fSandbox->answer = QMessageBox::No;
        QTest::keyClick(view, Qt::Key_Delete);
        QVERIFY(FileExists(b)); // refused: nothing happens
        fSandbox->answer = QMessageBox::Yes;
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(fSandbox->messages.size(), 2);
        QVERIFY(!FileExists(b));
        QCOMPARE(form.ListViewMatches->ItemCount(), 2);
        // The pair left is shown; the delete can be undone as any other.
        QCOMPARE(view->LeftRow(), 0);
        QCOMPARE(view->RightRow(), 1);
        form.Undo1Click();
        QVERIFY(FileExists(b));
        view->close();
    }

    // A picture that cannot be decoded says why in its pane; the view stays usable.
    void undecodablePictureShowsItsReason() {
        const std::string a = Save(fFolder, "a.png", Scene(120, 90));
        const std::string bad = fFolder + "/broken.png";
        qvxtest::WriteBytes(bad, QByteArray("not a picture at all", 20));
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        list.AddMatchGroupToList({Member(a, 120, 90), Member(bad, 120, 90)});
        TCompareView view(&list, TCompareParameters{});
        view.show();
        QVERIFY(view.ShowPair(0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(view.Settled(), 30000);
        QVERIFY(!view.Difference().Comparable);
        QVERIFY(!view.DifferenceText().isEmpty());
        QTest::keyClick(&view, Qt::Key_F);
        QCOMPARE(view.Canvas()->Mode(), TCompareMode::Flip);
        QTest::keyClick(&view, Qt::Key_Plus);
        QVERIFY(!view.Canvas()->Fitted());
    }

    // A rotated match is shown turned back, with the way it matched.
    void rotatedMatchIsShownTurnedBack() {
        const QImage scene = Scene(200, 150);
        const std::string a = Save(fFolder, "a.png", scene);
        const std::string b = Save(fFolder, "b.png", scene.transformed(QTransform().rotate(90)));
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        list.AddMatchGroupToList({Member(a, 200, 150), Member(b, 150, 200)});
        TCompareParameters parameters;
        parameters.Match.RotationsAndMirrors = true;
        TCompareView view(&list, parameters);
        view.show();
        QVERIFY(view.ShowPair(0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(view.Settled(), 30000);
        QVERIFY(view.Difference().Match);
        QCOMPARE(view.Difference().Via & mvRotated, int(mvRotated));
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("CompareDetail"))
                    ->text()
                    .contains(QStringLiteral("as rotated")));
        // Turned back: the right picture is drawn landscape, like the left.
        QTRY_COMPARE(view.Canvas()->PictureRect(1).size(), view.Canvas()->PictureRect(0).size());
    }

    // The rename dialog selects the name without its extension.
    void renameSelectsTheNameOnly() {
        const struct {
            const char* Name;
            const char* Selected;
        } cases[] = {{"photo.jpg", "photo"},
                     {"archive.tar.gz", "archive.tar"},
                     {".hidden", ".hidden"},
                     {"plain", "plain"}};
        for (const auto& c : cases) {
            TRenameDialog dialog(QString::fromUtf8(c.Name));
            dialog.show();
            QCOMPARE(dialog.NameEdit()->selectedText(), QString::fromUtf8(c.Selected));
        }
    }
};

QTEST_MAIN(TestCompareView)
#include "tst_compareview.moc"
