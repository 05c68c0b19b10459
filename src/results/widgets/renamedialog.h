#pragma once
// Asking for a file's new name, with only the part before the extension selected, so that
// typing replaces the name and keeps the type.

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace qvx {

class TRenameDialog : public QDialog {
    Q_OBJECT
public:
    TRenameDialog(const QString& current, QWidget* parent = nullptr);
    QLineEdit* NameEdit() const { return fEdit; }
    QString NewName() const;

    /// Length of the part of name a rename usually changes: up to the last dot, the whole name
    /// when it has no dot or only a leading one (".hidden").
    static int BaseNameLength(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* fEdit;
};

/// Shows the dialog; nullopt when cancelled.
std::optional<QString> AskNewFileName(QWidget* parent, const QString& current);

} // namespace qvx
