#pragma once
// The file information of the selected tile: preview, "File name:", "Folder:", "File size:"
// and "Dimensions:".

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

#include "results/companions.h"
#include "results/filedata.h"

class QLabel;

namespace qvx {

class TListViewMatches;
class TPicturePreview;

/// A picture's companions for a line of the window: their names joined by ", " ("none" when
/// there are none); *tooltip receives their paths and kinds, one per line.
QString CompanionsLine(const std::vector<TCompanion>& companions, QString* tooltip = nullptr);

class TPictureInfoPanel : public QObject {
    Q_OBJECT
public:
    /// Follows the list's selection; parent defaults to the list.
    TPictureInfoPanel(TListViewMatches* list, TPicturePreview* preview, QLabel* fileName,
                      QLabel* folder, QLabel* fileSize, QLabel* dimensions,
                      QObject* parent = nullptr);

    /// Selection handler: a newly selected tile whose file exists shows its picture (when it
    /// decodes; else the previous picture and "Dimensions:" stay) and its file information.
    /// Deselections, vanished files and selections by criteria change nothing.
    void ListViewMatchesSelectItem(const TFileData& data, bool selected);

    /// The "Score:" line: the member's score in its group (shown with the file lines).
    void SetScoreLabel(QLabel* score);
    /// The "Companions:" line: the picture's companion files by name, their paths as tooltip.
    void SetCompanionsLabel(QLabel* companions);

    /// Up while a selection by criteria runs: the handler then does nothing.
    bool SelectingByCriteria = false;

    /// The file the panels describe; empty when none.
    const std::string& ShownFile() const { return fShown; }

signals:
    /// The panels now describe this file (the EXIF list follows it).
    void FileShown(const std::string& fileName);
    /// The file described left the list (deleted, moved): the panels are empty again.
    void Cleared();

private:
    void ShowDimensions();
    void ShowFileLines(const TFileData& data);
    /// Follows the tile shown through renames and removals.
    void TilesChanged();
    void Clear();

    TListViewMatches* fList;
    std::string fShown;
    uint64_t fShownKey = 0;

    TPicturePreview* fPreview;
    QLabel* fFileName;
    QLabel* fFolder;
    QLabel* fFileSize;
    QLabel* fDimensions;
    QLabel* fScore = nullptr;
    QLabel* fCompanions = nullptr;
};

} // namespace qvx
