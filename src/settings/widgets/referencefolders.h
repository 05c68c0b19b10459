#pragma once
// The settings dialog's list of reference folders: pictures in them are kept, whatever a
// selection by criteria decides.

#include <QGroupBox>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace qvx {

class TReferenceFoldersBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TReferenceFoldersBox(QWidget* parent = nullptr);
    /// A list of folders of another kind: its frame title, the note above the list, the word in
    /// its controls' object names ("ListCollectionFolders") and the picker's caption.
    TReferenceFoldersBox(const QString& title, const QString& note, const QString& kind,
                         const QString& pickerCaption, QWidget* parent = nullptr);

    QStringList Folders() const;
    void SetFolders(const QStringList& folders);
    /// The folders as native paths.
    std::vector<std::string> NativeFolders() const;

    /// The folder picker; tests replace it. Empty text: cancelled.
    std::function<QString()> PickFolder;

    QListWidget* ListFolders = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonRemove = nullptr;
};

} // namespace qvx
