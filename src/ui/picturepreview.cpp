/*
 * Shows a picture scaled to fit the widget, with decoding and resampling done on a two-thread pool
 * and the results sent back as posted custom events. The widget and its pool tasks share a TShared
 * block under one mutex: LoadPicture queues numbered load requests, which RunLoads drains newest
 * first, and RequestScale replaces a single pending scale job, which RunScales drains. The
 * destructor clears Receiver before it waits for the pool, so late results are deleted rather than
 * posted. event() applies a decoded picture only if it is newer than the one shown, and a scaled
 * image only if it answers the latest scale request.
 */
#include "ui/picturepreview.h"

#include "picture/decoders.h"
#include "picture/resample.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qvx {

namespace {

// Event types registered once per process; they tag the posted results so event() can tell them
// apart from Qt's own events.
const QEvent::Type LoadDoneType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ScaleDoneType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TLoadDone : public QEvent {
public:
    TLoadDone(uint64_t request, int settled, std::shared_ptr<const TBitmap32> picture)
        : QEvent(LoadDoneType), Request(request), Settled(settled), Picture(std::move(picture)) {}
    uint64_t Request;
    int Settled; ///< requests this event accounts for (skipped older ones included)
    std::shared_ptr<const TBitmap32> Picture; ///< null when the decode failed
};

class TScaleDone : public QEvent {
public:
    TScaleDone(uint64_t request, QImage image)
        : QEvent(ScaleDoneType), Request(request), Image(std::move(image)) {}
    uint64_t Request;
    QImage Image;
};

// Largest size with the aspect of picture that fits into area; small pictures grow.
QSizeF Fit(QSizeF picture, QSizeF area) {
    // An empty picture or area gives an empty size. A 400x200 picture in a 100x100 area takes
    // factor min(0.25, 0.5) = 0.25, giving 100x50; a 50x25 picture in 200x200 takes factor 4,
    // giving 200x100.
    if (picture.isEmpty() || area.isEmpty())
        return {};
    const double factor =
        std::min(area.width() / picture.width(), area.height() / picture.height());
    return {picture.width() * factor, picture.height() * factor};
}

} // namespace

struct TPicturePreview::TShared {
    struct TLoad {
        uint64_t Request = 0;
        std::string FileName;
    };
    struct TScale {
        uint64_t Request = 0;
        std::shared_ptr<const TBitmap32> Picture;
        QSize Size;
    };

    std::mutex Lock;
    QObject* Receiver = nullptr;
    std::vector<TLoad> Loads; ///< ascending requests
    bool Loading = false;
    bool HasScale = false;
    TScale Scale;
    bool Scaling = false;

    void Post(QEvent* event) {
        // Under Lock: the receiver cannot go away between the check and the post.
        if (Receiver)
            QCoreApplication::postEvent(Receiver, event);
        else
            delete event;
    }

    // Newest request first: once one decodes, the older ones cannot matter any more; when it
    // fails, the next older one would have been the picture left on screen.
    void RunLoads() {
        std::unique_lock lock(Lock);
        while (!Loads.empty() && Receiver) {
            TLoad load = Loads.back();
            lock.unlock();
            auto picture = std::make_shared<TBitmap32>();
            int format = -1;
            int width = 0;
            int height = 0;
            const bool ok = FILoadPicture(load.FileName.c_str(), *picture, format, width, height,
                                          TAlphaMode::Display) &&
                            !picture->Empty();
            lock.lock();
            int settled = 0;
            if (ok) {
                // On success every request up to and including this one is settled. With queued
                // requests 3, 5 and 8 and request 8 decoded, no request is above 8, so settled is
                // 3 and all are removed. A request 9 queued during the decode would stay for the
                // next turn of the loop.
                const auto end = std::find_if(Loads.begin(), Loads.end(), [&](const TLoad& l) {
                    return l.Request > load.Request;
                });
                settled = static_cast<int>(end - Loads.begin());
                Loads.erase(Loads.begin(), end);
            } else {
                // On failure only this request is dropped, and the loop turns to the next older
                // one, which can still become the picture shown.
                std::erase_if(Loads, [&](const TLoad& l) { return l.Request == load.Request; });
                settled = 1;
                picture.reset();
            }
            Post(new TLoadDone(load.Request, settled, std::move(picture)));
        }
        // Cleared under the lock once the queue is empty or Receiver is gone, so a LoadPicture
        // that then sees false starts a new task for its request.
        Loading = false;
    }

    void RunScales() {
        std::unique_lock lock(Lock);
        while (HasScale && Receiver) {
            // Taking the job empties the slot, so a RequestScale made during the resampling leaves
            // a fresh job for the next turn of the loop.
            TScale job = std::move(Scale);
            HasScale = false;
            lock.unlock();
            QImage image;
            TBitmap32 scaled;
            const TBitmap32* source = job.Picture.get();
            if (source->Width() != job.Size.width() || source->Height() != job.Size.height()) {
                if (ResampleBitmap32(*source, job.Size.width(), job.Size.height(), scaled))
                    source = &scaled;
                else
                    source = nullptr;
            }
            if (source)
                image =
                    ImageFromBitmap32(*source).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            lock.lock();
            Post(new TScaleDone(job.Request, std::move(image)));
        }
        Scaling = false;
    }
};

TPicturePreview::TPicturePreview(QWidget* parent)
    : QWidget(parent), fShared(std::make_shared<TShared>()) {
    fShared->Receiver = this;
    fThreads.setMaxThreadCount(2); // one decode and one scaling at a time
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(32, 32);
    fResizeTimer.setSingleShot(true);
    fResizeTimer.setInterval(60);
    connect(&fResizeTimer, &QTimer::timeout, this, &TPicturePreview::RequestScale);
}

TPicturePreview::~TPicturePreview() {
    {
        std::lock_guard lock(fShared->Lock);
        // Cleared under the lock before the wait, so the tasks stop at their next check and Post
        // deletes their results instead of sending them to a destroyed widget.
        fShared->Receiver = nullptr;
        fShared->Loads.clear();
        fShared->HasScale = false;
    }
    fThreads.waitForDone();
}

void TPicturePreview::LoadPicture(const std::string& fileName) {
    const uint64_t request = ++fLoadRequest;
    ++fLoadsOnTheWay;
    bool start = false;
    {
        std::lock_guard lock(fShared->Lock);
        fShared->Loads.push_back({request, fileName});
        if (!fShared->Loading)
            start = fShared->Loading = true;
    }
    if (start) {
        std::shared_ptr<TShared> shared = fShared;
        fThreads.start([shared] { shared->RunLoads(); });
    }
}

void TPicturePreview::SetPicture(const QImage& picture) {
    auto bitmap = std::make_shared<TBitmap32>();
    if (!picture.isNull())
        Bitmap32FromImage(picture, *bitmap);
    ApplyPicture(bitmap->Empty() ? nullptr : std::move(bitmap));
}

void TPicturePreview::ApplyPicture(std::shared_ptr<const TBitmap32> picture) {
    fPicture = std::move(picture);
    // Resetting fScaledFor makes RequestScale scale the new picture even at an unchanged widget
    // size. The old scaled image is still drawn until the new one arrives, unless there is no
    // picture at all.
    fScaledFor = QSize();
    if (!fPicture) {
        fScaled = QImage();
        update();
    }
    RequestScale();
}

QSize TPicturePreview::PictureSize() const {
    return fPicture ? QSize(fPicture->Width(), fPicture->Height()) : QSize(0, 0);
}

QImage TPicturePreview::Picture() const {
    return fPicture ? ImageFromBitmap32(*fPicture) : QImage();
}

bool TPicturePreview::Busy() const {
    return fLoadsOnTheWay > 0 || fScaleOnTheWay || fResizeTimer.isActive();
}

QSize TPicturePreview::FittedSize(const QSize& area) const {
    const qreal ratio = devicePixelRatioF();
    const QSizeF fitted = Fit(QSizeF(PictureSize()), QSizeF(area) * ratio);
    return QSize(std::max(1, qRound(fitted.width())), std::max(1, qRound(fitted.height())));
}

QRect TPicturePreview::DisplayedRect() const {
    if (fScaled.isNull())
        return {};
    const QSizeF size = Fit(QSizeF(fScaled.size()), QSizeF(this->size()));
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size)
        .toRect();
}

void TPicturePreview::RequestScale() {
    if (!fPicture || width() < 1 || height() < 1)
        return;
    // Already scaled for this size, as when the resize timer fires after the widget has returned
    // to its earlier size.
    if (fScaledFor == size() && !fScaled.isNull())
        return;
    const uint64_t request = ++fScaleRequest;
    fScaleOnTheWay = true;
    bool start = false;
    {
        std::lock_guard lock(fShared->Lock);
        fShared->Scale = {request, fPicture, FittedSize(size())};
        fShared->HasScale = true;
        if (!fShared->Scaling)
            start = fShared->Scaling = true;
    }
    fScaledForPending = size();
    if (start) {
        std::shared_ptr<TShared> shared = fShared;
        fThreads.start([shared] { shared->RunScales(); });
    }
}

bool TPicturePreview::event(QEvent* event) {
    if (event->type() == LoadDoneType) {
        auto* done = static_cast<TLoadDone*>(event);
        // One event may settle several requests, so the count drops by Settled. Three queued
        // requests settled by one successful decode lower it by 3 at once.
        fLoadsOnTheWay = std::max(0, fLoadsOnTheWay - done->Settled);
        // Request numbers only grow, so an older result arriving after a newer one has been shown
        // is ignored, and PictureSettled still fires with false.
        const bool changed = done->Picture && done->Request > fShownRequest;
        if (changed) {
            fShownRequest = done->Request;
            ApplyPicture(std::move(done->Picture));
        }
        emit PictureSettled(changed);
        return true;
    }
    if (event->type() == ScaleDoneType) {
        auto* done = static_cast<TScaleDone*>(event);
        // Only the reply to the latest scale request is kept; replies overtaken by a later
        // RequestScale are dropped, and fScaleOnTheWay stays true until the latest reply arrives.
        if (done->Request == fScaleRequest) {
            fScaleOnTheWay = false;
            fScaled = std::move(done->Image);
            fScaled.setDevicePixelRatio(devicePixelRatioF());
            fScaledFor = fScaledForPending;
            update();
        }
        return true;
    }
    return QWidget::event(event);
}

void TPicturePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Dragging the splitter resizes many times a second: scale once it rests, and stretch
    // the picture already made meanwhile.
    if (fPicture)
        fResizeTimer.start();
}

void TPicturePreview::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    if (fScaled.isNull())
        return;
    const QRect target = DisplayedRect();
    const QSize device = fScaled.size();
    // Drawn unscaled when the target, in device pixels, matches the image exactly; otherwise the
    // image is stretched smoothly, as happens during a resize before the timer asks for a rescale.
    if (qRound(target.width() * devicePixelRatioF()) == device.width() &&
        qRound(target.height() * devicePixelRatioF()) == device.height()) {
        painter.drawImage(target.topLeft(), fScaled);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, fScaled);
    }
}

} // namespace qvx
