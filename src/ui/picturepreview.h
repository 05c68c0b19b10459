#pragma once
// The preview of the selected picture: fitted into the widget with its aspect ratio kept
// (small pictures enlarged), centred, Lanczos3, drawn with alpha over the background.
// Decoding and scaling run on a helper thread, so a huge picture never stalls the window.

#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "picture/cvtypes.h"

namespace qvx {

class TPicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit TPicturePreview(QWidget* parent = nullptr);
    ~TPicturePreview() override;

    /// Decodes fileName (native byte path) at full size with FreeImage and shows it; when the
    /// decode fails the current picture stays. Requests settle as if run one after another in
    /// the order given, though superseded ones are skipped: the picture shown afterwards is
    /// that of the last request that decodes.
    void LoadPicture(const std::string& fileName);
    /// Shows a picture directly (an empty one clears the preview).
    void SetPicture(const QImage& picture);

    /// Size of the picture held (0 x 0 when none).
    QSize PictureSize() const;
    /// The picture held, at full size.
    QImage Picture() const;
    /// The fitted picture as drawn now, in device pixels, and where it is drawn.
    QImage DisplayedImage() const { return fScaled; }
    QRect DisplayedRect() const;
    /// A decode or a scaling is still on its way.
    bool Busy() const;

signals:
    /// A LoadPicture request finished; changed tells whether the picture was replaced.
    void PictureSettled(bool changed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TShared;
    void RequestScale();
    QSize FittedSize(const QSize& area) const;
    void ApplyPicture(std::shared_ptr<const TBitmap32> picture);

    std::shared_ptr<TShared> fShared;
    std::shared_ptr<const TBitmap32> fPicture;
    QImage fScaled;          ///< fitted picture, device pixels
    QSize fScaledFor;        ///< logical area fScaled was made for
    QSize fScaledForPending; ///< logical area of the latest scaling asked for
    uint64_t fScaleRequest = 0;
    uint64_t fLoadRequest = 0;
    uint64_t fShownRequest = 0;
    int fLoadsOnTheWay = 0;
    bool fScaleOnTheWay = false;
    QTimer fResizeTimer;
    QThreadPool fThreads; ///< last member: waited for first
};

} // namespace qvx
