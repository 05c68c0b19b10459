// The window as the software centre shows it: a search of generated photographs with their
// near-copies, then the compare view on one pair. Both must come out drawn (thumbnails in, no
// blank window); with QUORVEX_SCREENSHOT_DIR set the pictures are also saved there as
// main-window.png and compare-view.png (data/screenshots/make.sh runs this under Xvfb).

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "discovery/widgets/formselectlocation.h"
#include "results/widgets/compareview.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/thumbnails.h"

#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <random>

using namespace qvx;

namespace {

// A landscape from a seed: sky, sun, hills and a lake, so that tiles look like photographs.
QImage Landscape(unsigned seed, int width = 640, int height = 480) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> hue(0, 359), spread(-40, 40), place(0, 1000);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int skyHue = 190 + spread(random) / 2;
    QLinearGradient sky(0, 0, 0, height * 0.6);
    sky.setColorAt(0, QColor::fromHsv(skyHue, 160, 220));
    sky.setColorAt(1, QColor::fromHsv((skyHue + 40) % 360, 60, 250));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(40 + spread(random) / 4, 200, 255));
    const int sun = height / 8 + place(random) % (height / 10);
    painter.drawEllipse(QPoint(width * (200 + place(random) / 2) / 1000, height / 5), sun, sun);
    const int hillHue = hue(random);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hill;
        const int base = height * (45 + layer * 12) / 100;
        hill.moveTo(0, height);
        hill.lineTo(0, base);
        for (int x = 0; x <= width; x += width / 8)
            hill.quadTo(x + width / 16, base - spread(random) * 2, x + width / 8,
                        base + spread(random));
        hill.lineTo(width, height);
        hill.closeSubpath();
        painter.setBrush(
            QColor::fromHsv((hillHue + layer * 25) % 360, 120 + layer * 30, 170 - layer * 35));
        painter.drawPath(hill);
    }
    painter.setBrush(QColor::fromHsv(skyHue, 120, 200, 200));
    painter.drawEllipse(
        QRect(width / 10 + place(random) % (width / 3), height * 78 / 100, width / 2, height / 8));
    return image;
}

// A copy as a photo library collects them: resized and slightly brighter (saved as JPEG later).
QImage NearCopy(const QImage& source, int scalePercent, int lighter) {
    QImage copy =
        source
            .scaled(source.width() * scalePercent / 100, source.height() * scalePercent / 100,
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < copy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x)
            line[x] = qRgb(std::min(255, qRed(line[x]) + lighter),
                           std::min(255, qGreen(line[x]) + lighter),
                           std::min(255, qBlue(line[x]) + lighter));
    }
    return copy;
}

// Runs a search of root through the location dialog, as a click on Start does.
void SearchFolder(TFormMain& form, const std::string& root) {
    form.FormSelectLocation->RadioButtonFolder->setChecked(true);
    form.FormSelectLocation->EditFolder->setText(QString::fromStdString(root));
    QTimer::singleShot(0, form.FormSelectLocation, [&form] { form.FormSelectLocation->accept(); });
    form.ToolButtonFindClick();
}

// Lets the shown tiles ask for their thumbnails and takes the answers in.
bool SettleThumbnails(TFormMain& form) {
    TMatchesModel& model = *form.ListViewMatches->MatchesModel();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        if (!model.ThumbnailPool().WaitForDone(30000))
            return false;
        QCoreApplication::sendPostedEvents(&model, ThumbnailReadyEventType);
    }
    QCoreApplication::processEvents();
    return true;
}

// A drawn window has many colours; a blank or unpainted one has a handful.
int Colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

void Keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(image.save(QDir(folder).filePath(QString::fromLatin1(name)), "PNG"));
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndCompareView() {
        qvxtest::TSandbox box;
        const std::string root = QFile::encodeName(box.dir->path()).toStdString() + "/Pictures";
        for (const char* folder : {"/Holidays", "/Phone", "/Backup"})
            std::filesystem::create_directories(root + folder);
        // Four scenes with copies in other folders and formats, and two pictures of their own.
        const char* names[] = {"lake", "hills", "evening", "valley", "dunes", "coast"};
        for (unsigned i = 0; i < 6; ++i) {
            const QImage scene = Landscape(100 + i);
            const std::string name = names[i];
            QVERIFY(qvxtest::SaveImage(scene, root + "/Holidays/" + name + ".png", "PNG"));
            if (i < 4)
                QVERIFY(qvxtest::SaveImage(NearCopy(scene, 75, 4),
                                           root + "/Phone/IMG_20" + std::to_string(31 + i) + ".jpg",
                                           "JPEG", 80));
            if (i < 2)
                QVERIFY(qvxtest::SaveImage(NearCopy(scene, 50, 0),
                                           root + "/Backup/" + name + " (copy).jpg", "JPEG", 70));
        }

        TFormMain form;
        form.resize(1200, 800);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        SearchFolder(form, root);
        QCOMPARE(form.ListViewMatches->GroupCount(), 4);
        QVERIFY(SettleThumbnails(form));
        const QImage main = form.grab().toImage();
        QCOMPARE(main.size(), QSize(1200, 800) * main.devicePixelRatio());
        QVERIFY2(Colours(main) > 1000, "the window looks unpainted");
        Keep(main, "main-window.png");

        // The first group's first two pictures, side by side.
        TMatchesModel* model = form.ListViewMatches->MatchesModel();
        QItemSelectionModel* selection = form.ListViewMatches->selectionModel();
        selection->select(model->index(0), QItemSelectionModel::Select);
        selection->select(model->index(1), QItemSelectionModel::Select);
        QTest::keyClick(form.ListViewMatches, Qt::Key_Return);
        QVERIFY(form.CompareView && form.CompareView->isVisible());
        form.CompareView->resize(1200, 800);
        QTRY_VERIFY_WITH_TIMEOUT(form.CompareView->Settled(), 30000);
        QCoreApplication::processEvents();
        const QImage compare = form.CompareView->grab().toImage();
        QVERIFY2(Colours(compare) > 1000, "the compare view looks unpainted");
        Keep(compare, "compare-view.png");
        form.CompareView->close();
    }
};

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
