/*
 * Fills the file-information labels and drives the preview for the tile the matches list selects,
 * then keeps them in step with the list's model. A selection records the file name and its model
 * key, shows the text lines, starts a preview load and emits FileShown. The "Dimensions:" line is
 * written only when the preview reports PictureSettled, so it matches the picture on screen rather
 * than the file just selected. Model removals, resets and data changes look the remembered key up
 * again: a missing row clears every line and emits Cleared, and a changed name rewrites the text
 * lines. The score and companion labels are optional and are set after construction.
 */
#include "results/widgets/pictureinfo.h"

#include "platform/bytesize.h"
#include "platform/files.h"
#include "results/companions.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/picturepreview.h"

#include <QImage>
#include <QLabel>

namespace qvx {

// Without an explicit parent the list becomes the Qt parent, so the panel is deleted together with
// the list.
TPictureInfoPanel::TPictureInfoPanel(TListViewMatches* list, TPicturePreview* preview,
                                     QLabel* fileName, QLabel* folder, QLabel* fileSize,
                                     QLabel* dimensions, QObject* parent)
    : QObject(parent ? parent : list), fList(list), fPreview(preview), fFileName(fileName),
      fFolder(folder), fFileSize(fileSize), fDimensions(dimensions) {
    connect(list, &TListViewMatches::SelectItem, this,
            &TPictureInfoPanel::ListViewMatchesSelectItem);
    // "Dimensions:" always names the picture on screen, so it follows the preview.
    connect(preview, &TPicturePreview::PictureSettled, this, &TPictureInfoPanel::ShowDimensions);
    TMatchesModel* model = list->MatchesModel();
    // All three model changes go through TilesChanged, which finds the shown tile by its key
    // because rows shift when tiles are removed or re-sorted.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TPictureInfoPanel::TilesChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &TPictureInfoPanel::TilesChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &TPictureInfoPanel::TilesChanged);
}

void TPictureInfoPanel::ListViewMatchesSelectItem(const TFileData& data, bool selected) {
    // A deselection or a file that is no longer on disk leaves the shown file, its lines and the
    // preview as they were.
    if (SelectingByCriteria || !selected || !FileExists(data.FileName))
        return;
    ShowFileLines(data);
    fPreview->LoadPicture(data.FileName);
    const TMatchesModel* model = fList->MatchesModel();
    const int row = model->FileListedIndex(data.FileName);
    // Key 0 marks a file not listed in the model; TilesChanged then ignores model changes for it.
    fShownKey = row >= 0 ? model->Key(row) : 0;
    emit FileShown(data.FileName);
}

void TPictureInfoPanel::SetScoreLabel(QLabel* score) {
    fScore = score;
}

void TPictureInfoPanel::SetCompanionsLabel(QLabel* companions) {
    fCompanions = companions;
}

// With two companions the text is both names joined by ", ", and the tooltip has two lines, each a
// path followed by its kind in parentheses; with none the text is "none" and the tooltip is empty.
QString CompanionsLine(const std::vector<TCompanion>& companions, QString* tooltip) {
    QStringList names, paths;
    for (const TCompanion& c : companions) {
        names.append(FileNamePart(c.Path));
        paths.append(PathForPeople(c.Path) + QStringLiteral(" (") +
                     QString::fromLatin1(CompanionKindText(c.Kind)) + QLatin1Char(')'));
    }
    if (tooltip)
        *tooltip = paths.join(QLatin1Char('\n'));
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

void TPictureInfoPanel::ShowFileLines(const TFileData& data) {
    fShown = data.FileName;
    fFileName->setText(data.DisplayName());
    fFolder->setText(data.DisplayFolder());
    fFileSize->setText(FormatByteSize(FileSizeByName(data.FileName)));
    if (fScore) {
        const TMatchesModel* model = fList->MatchesModel();
        const int row = model->FileListedIndex(data.FileName);
        const QString score =
            row < 0 ? QString() : model->index(row).data(TMatchesModel::ScoreRole).toString();
        // An unlisted file and a row without a score text both show "not counted".
        fScore->setText(score.isEmpty() ? QStringLiteral("not counted") : score);
    }
    if (fCompanions) {
        const TMatchesModel* model = fList->MatchesModel();
        TCompanionFinder finder(
            [model](const std::string& path) { return model->FileListedIndex(path) >= 0; });
        QString tooltip;
        fCompanions->setText(CompanionsLine(finder.CompanionsOf(data.FileName), &tooltip));
        fCompanions->setToolTip(tooltip);
    }
}

void TPictureInfoPanel::TilesChanged() {
    // Nothing is tracked when no file is shown or the shown file had no row when it was selected.
    if (fShown.empty() || fShownKey == 0)
        return;
    const TMatchesModel* model = fList->MatchesModel();
    const int row = model->RowOfKey(fShownKey);
    if (row < 0) {
        Clear();
        return;
    }
    // Renamed: the same picture under its new name.
    if (model->FileData(row).FileName != fShown)
        ShowFileLines(model->FileData(row));
}

void TPictureInfoPanel::Clear() {
    fShown.clear();
    fShownKey = 0;
    // An empty image drops any pending loads and leaves the preview with no picture.
    fPreview->SetPicture(QImage());
    // The score and companion labels may be null when they were never set.
    for (QLabel* label : {fFileName, fFolder, fFileSize, fDimensions, fScore, fCompanions})
        if (label)
            label->setText(QStringLiteral("..."));
    emit Cleared();
}

void TPictureInfoPanel::ShowDimensions() {
    if (fShown.empty())
        return; // nothing described: the lines stay empty
    // After a failed decode the preview keeps its previous picture, so this size is that picture's
    // size.
    const QSize size = fPreview->PictureSize();
    fDimensions->setText(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
}

} // namespace qvx
