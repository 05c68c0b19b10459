/*
 * Decodes picture files on a thread pool and paints a copy fitted to the widget. LoadPicture
 * queues a numbered request in the shared TShared state and starts up to MaxDecoders decoding
 * loops; each finished decode posts TLoadDone, and SettleLoads on the GUI thread picks the result
 * and emits PictureSettled. ApplyPicture then hands one scaling loop a job at the fitted
 * device-pixel size, whose TScaleDone result is kept only if it answers the latest scale request.
 * Workers hold TShared through a shared_ptr, and everything in it is read and written under its
 * Lock. The destructor clears the receiver and waits for the pool, so no event reaches a destroyed
 * widget.
 */
#include "results/widgets/picturepreview.h"

#include "picture/decoders.h"
#include "picture/decoding/decoderpool.h"
#include "picture/resample.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace qvx {

namespace {

// Custom event types let worker threads hand results to the GUI thread through the widget's event
// queue.
const QEvent::Type LoadDoneType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ScaleDoneType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A decode ended; the main thread looks at the requests again.
class TLoadDone : public QEvent {
public:
    TLoadDone() : QEvent(LoadDoneType) {}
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
    if (picture.isEmpty() || area.isEmpty())
        return {};
    // The smaller ratio keeps both sides inside the area: a 400x200 picture in 100x100 gets
    // min(0.25, 0.5) = 0.25, giving 100x50; a 50x50 picture in 100x200 grows by 2 to 100x100.
    const double factor =
        std::min(area.width() / picture.width(), area.height() / picture.height());
    return {picture.width() * factor, picture.height() * factor};
}

// Decodes running at once: the newest selection starts while an older decode that is no
// longer wanted finishes (it cannot be interrupted).
constexpr int MaxDecoders = 2;

const QString LoadingText = QStringLiteral("Loading…");

// In a helper process, like every decode of a file the user pointed at.
bool DecodeInHelper(const std::string& fileName, TBitmap32& picture) {
    TDecodeJob job;
    job.Kind = TDecodeKind::Display;
    TDecodeReply reply = DisplayDecoders().Decode(fileName, job);
    // Any outcome other than Decoded counts as a failed decode.
    if (reply.Outcome != TDecodeOutcome::Decoded)
        return false;
    picture = std::move(reply.Result.Bitmap);
    return true;
}

} // namespace

// State shared between the widget and its worker threads; it outlives the widget for as long as a
// worker task holds it.
struct TPicturePreview::TShared {
    enum class TState { Waiting, Decoding, Decoded, Failed };
    struct TLoad {
        uint64_t Request = 0;
        std::string FileName;
        TState State = TState::Waiting;
        std::shared_ptr<const TBitmap32> Picture; ///< once Decoded
    };
    struct TScale {
        uint64_t Request = 0;
        std::shared_ptr<const TBitmap32> Picture;
        QSize Size;
    };

    std::mutex Lock;
    QObject* Receiver = nullptr;
    TDecoder Decode = DecodeInHelper;
    // Requests are appended with increasing numbers, so the vector stays sorted by Request.
    std::vector<TLoad> Loads; ///< unsettled requests, ascending
    // Number of RunDecoder loops running, kept at most MaxDecoders by LoadPicture.
    int Decoders = 0;
    // A single scale slot: a newer job overwrites one the scaling loop has not taken yet.
    bool HasScale = false;
    TScale Scale;
    bool Scaling = false;

    // postEvent takes ownership of the event, so an event that cannot be posted has to be deleted
    // here.
    void Post(QEvent* event) {
        // Under Lock: the receiver cannot go away between the check and the post.
        if (Receiver)
            QCoreApplication::postEvent(Receiver, event);
        else
            delete event;
    }

    // Takes the newest waiting request each time, so the latest selection never queues
    // behind older ones. A request that decodes makes every older one pointless: they are
    // dropped, and a decode of one of them still running is ignored when it ends.
    void RunDecoder() {
        std::unique_lock lock(Lock);
        while (Receiver) {
            const auto next = std::find_if(Loads.rbegin(), Loads.rend(), [](const TLoad& l) {
                return l.State == TState::Waiting;
            });
            if (next == Loads.rend())
                break;
            next->State = TState::Decoding;
            const uint64_t request = next->Request;
            const std::string fileName = next->FileName;
            // The decoder is copied so SetDecoder can replace it while this decode runs unlocked.
            const TDecoder decode = Decode;
            // The lock is released during the decode so the GUI thread can queue requests and
            // settle results meanwhile.
            lock.unlock();
            auto picture = std::make_shared<TBitmap32>();
            bool ok = false;
            try {
                // An empty bitmap and an exception are both treated as a failed decode.
                ok = decode(fileName, *picture) && !picture->Empty();
            } catch (...) {
                ok = false;
            }
            lock.lock();
            const auto load = std::find_if(Loads.begin(), Loads.end(),
                                           [&](const TLoad& l) { return l.Request == request; });
            if (load == Loads.end())
                continue; // settled meanwhile: a late result
            if (ok) {
                load->State = TState::Decoded;
                load->Picture = std::move(picture);
                // Drops every older request and keeps this one: with requests 3, 4 and 5 and
                // request 4 decoding, the list becomes 4 and 5.
                Loads.erase(Loads.begin(), load);
            } else {
                load->State = TState::Failed;
            }
            Post(new TLoadDone);
        }
        // The count drops while Lock is still held from the last search, so a request pushed
        // afterwards sees a free slot in LoadPicture and starts a new loop.
        --Decoders;
    }

    void RunScales() {
        std::unique_lock lock(Lock);
        while (HasScale && Receiver) {
            // Moving the job out frees the slot for a newer request while this one is scaled.
            TScale job = std::move(Scale);
            HasScale = false;
            lock.unlock();
            QImage image;
            TBitmap32 scaled;
            const TBitmap32* source = job.Picture.get();
            if (source->Width() != job.Size.width() || source->Height() != job.Size.height()) {
                // A failed resample posts a null image.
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
        // Cleared under Lock, for the same reason as the decoder count, so RequestScale never
        // relies on a loop that has already ended.
        Scaling = false;
    }
};

TPicturePreview::TPicturePreview(QWidget* parent)
    : QWidget(parent), fShared(std::make_shared<TShared>()) {
    fShared->Receiver = this;
    // Two threads for decoding and one more, so a scale never waits behind decodes.
    fThreads.setMaxThreadCount(MaxDecoders + 1); // and one scaling at a time
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(32, 32);
    fResizeTimer.setSingleShot(true);
    // Each resize restarts the 60 ms timer, so scaling happens only after resizing has paused that
    // long.
    fResizeTimer.setInterval(60);
    connect(&fResizeTimer, &QTimer::timeout, this, &TPicturePreview::RequestScale);
}

TPicturePreview::~TPicturePreview() {
    {
        std::lock_guard lock(fShared->Lock);
        // With no receiver the worker loops stop after their current step, and Post deletes any
        // result they still produce.
        fShared->Receiver = nullptr;
        fShared->Loads.clear();
        fShared->HasScale = false;
    }
    fThreads.waitForDone();
}

void TPicturePreview::LoadPicture(const std::string& fileName) {
    // The first pending load repaints so "Loading…" replaces the picture at once.
    if (!fLoading) {
        fLoading = true;
        update();
    }
    bool start = false;
    {
        std::lock_guard lock(fShared->Lock);
        fShared->Loads.push_back({++fLoadRequest, fileName, TShared::TState::Waiting, nullptr});
        // When both loops are busy, no new one is started; a running loop looks for the newest
        // waiting request after each decode.
        if (fShared->Decoders < MaxDecoders) {
            ++fShared->Decoders;
            start = true;
        }
    }
    if (start) {
        std::shared_ptr<TShared> shared = fShared;
        fThreads.start([shared] { shared->RunDecoder(); });
    }
}

void TPicturePreview::SetDecoder(TDecoder decoder) {
    std::lock_guard lock(fShared->Lock);
    // A null decoder restores the default helper-process decode.
    fShared->Decode = decoder ? std::move(decoder) : TDecoder(DecodeInHelper);
}

// The newest request that decodes, unless a newer one may still decode; when every request
// failed, the picture held before stays.
void TPicturePreview::SettleLoads() {
    if (!fLoading)
        return;
    std::shared_ptr<const TBitmap32> picture;
    {
        std::lock_guard lock(fShared->Lock);
        std::vector<TShared::TLoad>& loads = fShared->Loads;
        // Scans newest to oldest: with 4 Failed and 5 Decoding it waits; with 4 Decoded and 5
        // Failed it shows 4; when all failed, the previous picture stays and only the "Loading…"
        // text is removed.
        for (auto load = loads.rbegin(); load != loads.rend(); ++load) {
            if (load->State == TShared::TState::Waiting || load->State == TShared::TState::Decoding)
                return;
            if (load->State == TShared::TState::Decoded) {
                picture = std::move(load->Picture);
                break;
            }
        }
        // Clearing the list turns the result of any decode still running into a late one that
        // RunDecoder discards.
        loads.clear();
    }
    fLoading = false;
    if (picture)
        ApplyPicture(std::move(picture));
    else
        update();
    emit PictureSettled(picture != nullptr);
}

void TPicturePreview::SetPicture(const QImage& picture) {
    {
        std::lock_guard lock(fShared->Lock);
        // Pending loads are dropped so a decode finishing later cannot replace this picture.
        fShared->Loads.clear();
    }
    fLoading = false;
    auto bitmap = std::make_shared<TBitmap32>();
    if (!picture.isNull())
        Bitmap32FromImage(picture, *bitmap);
    // A null image, or one that converts to an empty bitmap, leaves the widget without a picture
    // and RequestScale then does nothing.
    ApplyPicture(bitmap->Empty() ? nullptr : std::move(bitmap));
}

void TPicturePreview::ApplyPicture(std::shared_ptr<const TBitmap32> picture) {
    fPicture = std::move(picture);
    // The fitted copy of the picture before is never shown for this one.
    fScaled = QImage();
    fScaledFor = QSize();
    update();
    RequestScale();
}

QSize TPicturePreview::PictureSize() const {
    return fPicture ? QSize(fPicture->Width(), fPicture->Height()) : QSize(0, 0);
}

QImage TPicturePreview::Picture() const {
    return fPicture ? ImageFromBitmap32(*fPicture) : QImage();
}

bool TPicturePreview::ShowsLoading() const {
    // "Loading…" also shows while a new picture waits for its first fitted copy.
    return fLoading || (fPicture && fScaled.isNull());
}

bool TPicturePreview::Busy() const {
    return fLoading || fScaleOnTheWay || fResizeTimer.isActive();
}

QSize TPicturePreview::FittedSize(const QSize& area) const {
    const qreal ratio = devicePixelRatioF();
    // Works in device pixels: a 400x200 picture in a 100x100 area at ratio 2 fits 200x200, giving
    // 200x100; each side is at least 1.
    const QSizeF fitted = Fit(QSizeF(PictureSize()), QSizeF(area) * ratio);
    return QSize(std::max(1, qRound(fitted.width())), std::max(1, qRound(fitted.height())));
}

QRect TPicturePreview::DisplayedRect() const {
    if (fScaled.isNull())
        return {};
    // The copy is fitted to the widget's logical size and centred: a 200x100 copy in a 100x100
    // widget is drawn at (0,25) with size 100x50.
    const QSizeF size = Fit(QSizeF(fScaled.size()), QSizeF(this->size()));
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size)
        .toRect();
}

void TPicturePreview::RequestScale() {
    if (!fPicture || width() < 1 || height() < 1)
        return;
    // A copy made for exactly this size needs no new scale.
    if (fScaledFor == size() && !fScaled.isNull())
        return;
    const uint64_t request = ++fScaleRequest;
    fScaleOnTheWay = true;
    bool start = false;
    {
        std::lock_guard lock(fShared->Lock);
        // Replaces any job the scaling loop has not taken yet, carrying the picture by shared
        // pointer.
        fShared->Scale = {request, fPicture, FittedSize(size())};
        fShared->HasScale = true;
        if (!fShared->Scaling)
            start = fShared->Scaling = true;
    }
    // Applied to fScaledFor when the matching result arrives.
    fScaledForPending = size();
    if (start) {
        std::shared_ptr<TShared> shared = fShared;
        fThreads.start([shared] { shared->RunScales(); });
    }
}

bool TPicturePreview::event(QEvent* event) {
    if (event->type() == LoadDoneType) {
        SettleLoads();
        return true;
    }
    if (event->type() == ScaleDoneType) {
        auto* done = static_cast<TScaleDone*>(event);
        // Results of older scale requests are dropped; only the latest request's copy is shown.
        if (done->Request == fScaleRequest) {
            fScaleOnTheWay = false;
            fScaled = std::move(done->Image);
            // With the device pixel ratio set, drawing at a point covers the logical size the copy
            // was fitted for.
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
    if (ShowsLoading()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, LoadingText);
        return;
    }
    if (fScaled.isNull())
        return;
    const QRect target = DisplayedRect();
    const QSize device = fScaled.size();
    // If the copy matches the target in device pixels it is drawn unscaled; during a resize the
    // older copy is stretched smoothly until the new one arrives.
    if (qRound(target.width() * devicePixelRatioF()) == device.width() &&
        qRound(target.height() * devicePixelRatioF()) == device.height()) {
        painter.drawImage(target.topLeft(), fScaled);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, fScaled);
    }
}

} // namespace qvx
