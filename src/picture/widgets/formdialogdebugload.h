#pragma once
// "Reminder": reports a picture that took the previous debug-mode search down and lets the user
// open it, show its folder or delete it.

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;
class QUrl;

namespace qvx {

class TFormDialogDebugLoad : public QDialog {
    Q_OBJECT
public:
    /// crashFile: native path of the debug crash file; its first line is the reported picture.
    explicit TFormDialogDebugLoad(const std::string& crashFile, QWidget* parent = nullptr);

    void LabelLinkOpenFileClick();
    void LabelOpenFolderClick();
    /// Asks first; on Yes deletes the picture permanently and, only when that worked, the
    /// crash file. The dialog stays open either way.
    void LabelDeleteClick();
    void LabelHint1LinkMouseEnter(QLabel* link);
    void LabelHint1LinkMouseLeave(QLabel* link);

    /// The reported picture as a native path.
    const std::string& PicturePath() const { return fPicturePath; }

    /// Opens a URL with the desktop's default application; tests replace it.
    std::function<bool(const QUrl&)> OpenUrl;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* LabelDays = nullptr;
    QLabel* LabelFileName = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelLinkOpenFile = nullptr;
    QLabel* LabelOpenFolder = nullptr;
    QLabel* LabelDelete = nullptr;
    QPushButton* ButtonOK = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* MakeLink(const QString& text, const char* name);

    std::string fCrashFile;
    std::string fPicturePath;
};

/// The sentence the report starts with (also written to standard error in quiet runs).
QString DebugLoadReportText();

/// When the crash file exists: shows the report modally, or with quiet (a run nobody watches)
/// writes the sentence and the path to standard error instead.
void CheckDebugLoadCrashFileName(QWidget* owner, const std::string& crashFile, bool quiet);

} // namespace qvx
