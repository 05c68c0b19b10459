#pragma once
// The files a search listed but could not read: a notice under the status area ("3 files could
// not be read — show") and the list it opens, where a file can be shown in its folder, its path
// copied or the file moved to the trash.

#include <QDialog>
#include <QLabel>
#include <QString>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace qvx {

struct TSearchDecodeProblem;

struct TProblemFile {
    std::string Path; ///< native path
    QString Reason;   ///< why it could not be read
};

std::vector<TProblemFile> ProblemFilesOf(const std::vector<TSearchDecodeProblem>& problems);

class TFormProblems : public QDialog {
    Q_OBJECT
public:
    explicit TFormProblems(QWidget* parent = nullptr);

    /// Fills the list, one row per file (name, folder, reason), in the order given.
    void SetProblems(std::vector<TProblemFile> problems);
    const std::vector<TProblemFile>& Problems() const { return fProblems; }
    /// Rows selected, in list order.
    std::vector<int> SelectedRows() const;

    void OpenFolderClick(); ///< the first selected file, in its folder
    void CopyPathClick();   ///< the selected paths, one a line
    /// Trashes the selected files; a file trashed or already gone leaves the list, a failure is
    /// named in one box.
    void TrashClick();

    QTreeWidget* List = nullptr;
    QPushButton* ButtonOpenFolder = nullptr;
    QPushButton* ButtonCopyPath = nullptr;
    QPushButton* ButtonTrash = nullptr;
    QPushButton* ButtonClose = nullptr;

signals:
    /// Rows left after a trash.
    void CountChanged(int count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateButtons();

    std::vector<TProblemFile> fProblems;
};

/// The link that says how many files could not be read and opens their list; hidden when none.
class TProblemsNotice : public QLabel {
    Q_OBJECT
public:
    explicit TProblemsNotice(QWidget* parent = nullptr);

    /// Replaces the list of the last search; an empty one hides the notice.
    void SetProblems(std::vector<TProblemFile> problems);
    /// "1 file could not be read — show", "3 files could not be read — show".
    static QString NoticeText(int count);
    /// What the notice says now, without the link's markup.
    QString PlainText() const { return fPlainText; }
    /// Opens the list (non-modal), created on first use.
    void ShowProblems();
    TFormProblems* Dialog() const { return fDialog; }

private:
    void ShowCount(int count);

    std::vector<TProblemFile> fProblems; ///< until the list is first opened
    TFormProblems* fDialog = nullptr;
    QString fPlainText;
};

} // namespace qvx
