#pragma once
// "Move selected pictures to folder": a non-modal dialog with a kept list of target folders.

#include <QDialog>
#include <QStringList>

class QTreeWidgetItem;

#include <functional>

class QPushButton;
class QToolButton;
class QTreeWidget;

namespace qvx {

class TFormMoveToFolder : public QDialog {
    Q_OBJECT
public:
    explicit TFormMoveToFolder(QWidget* parent = nullptr);

    /// Called by "Move" with the chosen entry's text (the main window's move).
    std::function<void(const QString& folder)> MoveSelectedFilesToFolder;
    /// The folder picker; tests replace it. Returns an empty text when cancelled.
    std::function<QString()> PickFolder;

    void LoadFolderList();
    void SaveFolderList();
    void LoadSettings();
    void SaveSettings();

    void ToolButton1Click(); ///< add a folder
    void ToolButton2Click(); ///< remove the selected folder
    void ToolButton3Click(); ///< clear the list
    void Button1Click();     ///< move
    void Button2Click();     ///< close

    QStringList Folders() const;

    bool Startup = true;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

public slots:
    /// Escape closes like the close box: the list and the bounds are saved.
    void reject() override { close(); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* AddEntry(const QString& folder);
};

} // namespace qvx
