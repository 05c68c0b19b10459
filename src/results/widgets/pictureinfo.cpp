#include "results/widgets/pictureinfo.h"

#include "platform/bytesize.h"
#include "platform/files.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/picturepreview.h"

#include <QLabel>

namespace qvx {

TPictureInfoPanel::TPictureInfoPanel(TListViewMatches* list, TPicturePreview* preview,
                                     QLabel* fileName, QLabel* folder, QLabel* fileSize,
                                     QLabel* dimensions, QObject* parent)
    : QObject(parent ? parent : list), fPreview(preview), fFileName(fileName), fFolder(folder),
      fFileSize(fileSize), fDimensions(dimensions) {
    connect(list, &TListViewMatches::SelectItem, this,
            &TPictureInfoPanel::ListViewMatchesSelectItem);
    // "Dimensions:" always names the picture on screen, so it follows the preview.
    connect(preview, &TPicturePreview::PictureSettled, this, &TPictureInfoPanel::ShowDimensions);
}

void TPictureInfoPanel::ListViewMatchesSelectItem(const TFileData& data, bool selected) {
    if (SelectingByCriteria || !selected || !FileExists(data.FileName))
        return;
    fPreview->LoadPicture(data.FileName);
    fFileName->setText(data.DisplayName());
    fFolder->setText(data.DisplayFolder());
    fFileSize->setText(FormatByteSize(FileSizeByName(data.FileName)));
    emit FileShown(data.FileName);
}

void TPictureInfoPanel::ShowDimensions() {
    const QSize size = fPreview->PictureSize();
    fDimensions->setText(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
}

} // namespace qvx
