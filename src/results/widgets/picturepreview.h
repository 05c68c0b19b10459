#pragma once
// The preview of the selected picture: fitted into the widget with its aspect ratio kept
// (small pictures enlarged), centred, Lanczos3, drawn with alpha over the background.
// Decoding and scaling run on helper threads, so a huge picture never stalls the window.

#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "picture/cvtypes.h"

namespace qvx {

class TPicturePreview : public QWidget {
    Q_OBJECT
public:
    /// Decodes a native byte path into a picture; true when it decoded. Runs on a helper
    /// thread.
    using TDecoder = std::function<bool(const std::string& fileName, TBitmap32& picture)>;

    explicit TPicturePreview(QWidget* parent = nullptr);
    ~TPicturePreview() override;

    /// Shows fileName (native byte path) decoded at full size with FreeImage. Until it is on
    /// screen the view shows "Loading…", never the picture before it. The newest request is
    /// decoded first, without waiting for an older decode still running, and older results
    /// that come late are dropped. Requests settle as if run one after another in the order
    /// given: when the newest cannot be decoded, the last older one that can is shown, and
    /// when none can, the picture held before comes back.
    void LoadPicture(const std::string& fileName);
    /// Shows a picture directly (an empty one clears the preview); pending requests are
    /// dropped.
    void SetPicture(const QImage& picture);
    /// Tests: decodes with this instead of FreeImage from the next request on.
    void SetDecoder(TDecoder decoder);

    /// Size of the picture held (0 x 0 when none).
    QSize PictureSize() const;
    /// The picture held, at full size.
    QImage Picture() const;
    /// The fitted picture as drawn now, in device pixels, and where it is drawn.
    QImage DisplayedImage() const { return fScaled; }
    QRect DisplayedRect() const;
    /// "Loading…" is on screen: a request has not settled or its picture is not fitted yet.
    bool ShowsLoading() const;
    /// A decode or a scaling is still on its way.
    bool Busy() const;

signals:
    /// The LoadPicture requests made so far settled; changed tells whether the picture was
    /// replaced.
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
    void SettleLoads();

    std::shared_ptr<TShared> fShared;
    std::shared_ptr<const TBitmap32> fPicture;
    QImage fScaled;          ///< fitted picture, device pixels
    QSize fScaledFor;        ///< logical area fScaled was made for
    QSize fScaledForPending; ///< logical area of the latest scaling asked for
    uint64_t fScaleRequest = 0;
    uint64_t fLoadRequest = 0;
    bool fLoading = false; ///< LoadPicture requests not settled yet
    bool fScaleOnTheWay = false;
    QTimer fResizeTimer;
    QThreadPool fThreads; ///< last member: waited for first
};

} // namespace qvx
