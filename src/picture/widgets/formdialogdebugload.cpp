/*
 * Reports a picture named in a debug crash file, either as a modal "Reminder" dialog or, in quiet
 * runs, as two lines on standard error. The constructor builds the text labels and three labels
 * styled as links; the dialog filters their events itself, underlining on hover and turning a
 * left-button release into open, show-folder or delete. Paths stay native byte strings throughout
 * and become file URLs only through percent-encoding. OpenUrl is the only route to the desktop, so
 * it can be replaced.
 */
#include "picture/widgets/formdialogdebugload.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>

#include "picture/loadthreads.h"
#include "platform/files.h"
#include "widgets/dialogfit.h"
#include "widgets/messagebox.h"

namespace qvx {

namespace {

// Percent-encoding the bytes keeps names that are not valid UTF-8 intact.
QUrl UrlOfNativePath(const std::string& path) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

} // namespace

QString DebugLoadReportText() {
    return QStringLiteral("  Last time debug mode was used and the application crashed when "
                          "processing the following file:");
}

TFormDialogDebugLoad::TFormDialogDebugLoad(const std::string& crashFile, QWidget* parent)
    : QDialog(parent), OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      fCrashFile(crashFile) {
    setObjectName(QStringLiteral("FormDialogDebugLoad"));
    setWindowTitle(QStringLiteral("Reminder"));

    auto* layout = new QVBoxLayout(this);
    // With a fixed size constraint, the dialog takes its layout's size hint, so the wrapped labels
    // inside the 520-pixel-wide group decide its size.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    GroupBox1 = new QGroupBox(QStringLiteral(" Information: "));
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setMinimumWidth(520);
    auto* box = new QVBoxLayout(GroupBox1);

    const auto label = [box](const QString& text, const char* name) {
        auto* l = new QLabel(text);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        box->addWidget(l);
        return l;
    };
    LabelDays = label(DebugLoadReportText(), "LabelDays");
    // The path the links act on is read separately from the label text; the delete question quotes
    // the label, not this path.
    fPicturePath = ReadDebugCrashFirstPath(fCrashFile);
    LabelFileName = label(ReadDebugCrashFirstLine(fCrashFile), "LabelFileName");
    // Plain text keeps a file name containing markup-like characters from being shown as rich
    // text.
    LabelFileName->setTextFormat(Qt::PlainText);
    LabelFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = LabelFileName->font();
    bold.setBold(true);
    LabelFileName->setFont(bold);
    Label2 = label(QStringLiteral("  Please remove this file from the folder structure where "
                                  "searching for duplicate picture files and run the scan again!"),
                   "Label2");
    box->addSpacing(8);
    LabelLinkOpenFile =
        MakeLink(QStringLiteral("Open this picture file with the system default application"),
                 "LabelLinkOpenFile");
    LabelOpenFolder = MakeLink(QStringLiteral("Show the folder where this picture file is located"),
                               "LabelOpenFolder");
    LabelDelete = MakeLink(QStringLiteral("Delete this picture file..."), "LabelDelete");
    box->addWidget(LabelLinkOpenFile);
    box->addWidget(LabelOpenFolder);
    box->addWidget(LabelDelete);
    layout->addWidget(GroupBox1);

    ButtonOK = new QPushButton(QStringLiteral("OK"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    layout->addLayout(buttons);
    // Esc rejects, which closes the dialog just like OK.
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

// A QLabel has no click signal, so the dialog filters each link's events itself. The caller adds
// the link to a layout.
QLabel* TFormDialogDebugLoad::MakeLink(const QString& text, const char* name) {
    auto* link = new QLabel(text);
    link->setObjectName(QString::fromLatin1(name));
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("color: palette(link);"));
    link->installEventFilter(this);
    return link;
}

void TFormDialogDebugLoad::LabelLinkOpenFileClick() {
    (void)OpenUrl(UrlOfNativePath(fPicturePath));
}

void TFormDialogDebugLoad::LabelOpenFolderClick() {
    // The folder is kept with its trailing slash, so "/p/x.jpg" opens "/p/". A path without any
    // slash opens nothing.
    const size_t slash = fPicturePath.rfind('/');
    if (slash == std::string::npos)
        return;
    (void)OpenUrl(UrlOfNativePath(fPicturePath.substr(0, slash + 1)));
}

void TFormDialogDebugLoad::LabelDeleteClick() {
    const QString question =
        QStringLiteral("Are you sure you want to delete the following file?\n") +
        LabelFileName->text();
    if (Ask(this, question, QMessageBox::Yes | QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    // Permanently: this picture crashes the decoder, so nobody wants it back from the trash.
    if (fPicturePath.empty() || ::unlink(fPicturePath.c_str()) != 0)
        return;
    (void)::unlink(fCrashFile.c_str());
}

void TFormDialogDebugLoad::LabelHint1LinkMouseEnter(QLabel* link) {
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
}

void TFormDialogDebugLoad::LabelHint1LinkMouseLeave(QLabel* link) {
    QFont font = link->font();
    font.setUnderline(false);
    link->setFont(font);
}

bool TFormDialogDebugLoad::eventFilter(QObject* watched, QEvent* event) {
    auto* link = qobject_cast<QLabel*>(watched);
    // Only the three link labels are handled here; every other object and event goes on to the
    // base filter.
    if (link && (link == LabelLinkOpenFile || link == LabelOpenFolder || link == LabelDelete)) {
        switch (event->type()) {
        case QEvent::Enter:
            LabelHint1LinkMouseEnter(link);
            break;
        case QEvent::Leave:
            LabelHint1LinkMouseLeave(link);
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                if (link == LabelLinkOpenFile)
                    LabelLinkOpenFileClick();
                else if (link == LabelOpenFolder)
                    LabelOpenFolderClick();
                else
                    LabelDeleteClick();
                // Returning true consumes the release. Other mouse buttons fall through unhandled.
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormDialogDebugLoad::showEvent(QShowEvent* event) {
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

void CheckDebugLoadCrashFileName(QWidget* owner, const std::string& crashFile, bool quiet) {
    // An empty name or a crash file that is not there means the previous run ended normally, so
    // nothing is reported.
    if (crashFile.empty() || !FileExists(crashFile))
        return;
    if (quiet) {
        // trimmed() drops the sentence's leading spaces for the console. The flush gets both lines
        // out even if the process ends soon after.
        const QByteArray sentence = DebugLoadReportText().trimmed().toUtf8();
        const std::string path = ReadDebugCrashFirstPath(crashFile);
        std::fprintf(stderr, "%s\n%s\n", sentence.constData(), path.c_str());
        std::fflush(stderr);
        return;
    }
    auto* dialog = new TFormDialogDebugLoad(crashFile, owner);
    // Because the dialog deletes itself on close, this pointer is not used once exec returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

} // namespace qvx
