/*
 * Makes tile thumbnails by sending each file to a decoder helper and drawing the returned bitmap
 * at its offset on a transparent canvas, or a cached red error picture when the decode does not
 * succeed. TThumbnailPool keeps jobs in a map by key, with a plain and an urgent deque of keys. It
 * starts QThreadPool workers up to its thread count; each worker takes jobs until none is left or
 * shutdown is set, runs MakeThumbnail outside the lock and posts the result to the receiver. One
 * mutex guards the map, both deques, the counters, the epoch and the shutdown flag, and a
 * condition variable wakes WaitForDone once nothing waits or runs.
 */
#include "results/widgets/thumbnails.h"

#include "picture/decoders.h"
#include "picture/decoding/decoderpool.h"
#include "picture/resample.h"
#include "platform/system.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace qvx {

namespace {

void DrawErrorText(QImage& canvas, qreal devicePixelRatio) {
    canvas.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Layout is in logical pixels: a 320 x 240 canvas at ratio 2 centres the text in 160 x 120.
    const int width = qRound(canvas.width() / devicePixelRatio);
    const int height = qRound(canvas.height() / devicePixelRatio);
    const QString text = QString::fromLatin1(ThumbnailErrorText);
    QFont font;
    font.setPointSizeF(9);
    font.setStyleStrategy(QFont::PreferAntialias);
    QFontMetrics metrics(font, &canvas);
    // 9 points; a wide system font gets smaller rather than cut off at the sides.
    while (metrics.horizontalAdvance(text) > width - 4 && font.pointSizeF() > 6) {
        // Each pass takes half a point off, so from 9 it reaches 6 after six passes and stops
        // there even if the text is still too wide; TextDontClip then lets it overrun the edges.
        font.setPointSizeF(font.pointSizeF() - 0.5);
        metrics = QFontMetrics(font, &canvas);
    }
    painter.setFont(font);
    const int textWidth = metrics.horizontalAdvance(text);
    const int textHeight = metrics.height();
    // With 160 logical pixels and 120 of text, x is 20; text still wider than the canvas gives a
    // negative x and overruns both sides evenly.
    const int x = (width - textWidth) / 2;
    const int y = (height - textHeight) / 2;
    // A one-pixel black shadow under the red text keeps it legible on any background.
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(QRect(x + 1, y + 1, textWidth, textHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(QRect(x, y, textWidth, textHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// The error picture of one size and ratio, drawn once: a folder of files no decoder reads
// would otherwise lay out the same text once per tile. Copies share the pixels.
QImage ErrorThumbnail(int width, int height, qreal devicePixelRatio) {
    struct TKey {
        int Width;
        int Height;
        qreal Ratio;
        bool operator==(const TKey&) const = default;
    };
    // Static and shared by every worker thread that calls MakeThumbnail at once, so every lookup
    // and insert holds the lock.
    static std::mutex lock;
    static std::vector<std::pair<TKey, QImage>> drawn;
    const TKey key{width, height, devicePixelRatio};
    std::lock_guard hold(lock);
    // A linear search over at most four entries; the ratio is compared exactly, so nearly equal
    // ratios make separate entries.
    for (const auto& [k, image] : drawn)
        if (k == key)
            return image;
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    // A failed allocation returns a null image and caches nothing; MakeThumbnail then returns
    // false.
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::transparent);
    DrawErrorText(canvas, devicePixelRatio);
    // A handful of sizes at most (display scaling changes); keep the newest few.
    if (drawn.size() >= 4)
        drawn.erase(drawn.begin());
    drawn.emplace_back(key, canvas);
    return canvas;
}

} // namespace

bool MakeThumbnail(const std::string& fileName, QImage& target, int width, int height,
                   int& originalWidth, int& originalHeight, qreal devicePixelRatio) {
    // Zeroed first, so every early return, the error picture included, reports no original size.
    originalWidth = originalHeight = 0;
    try {
        if (width < 1 || height < 1)
            return false;
        // A zero or negative ratio is treated as 1.
        const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
        // Decoded and scaled in a helper process: a damaged file cannot take the window down.
        TDecodeJob job;
        job.Kind = TDecodeKind::Thumbnail;
        job.BoxWidth = width;
        job.BoxHeight = height;
        const TDecodeReply reply = DisplayDecoders().Decode(fileName, job);
        // Any outcome but Decoded gives the error picture and true, so the tile shows it like any
        // thumbnail while the original size stays 0.
        if (reply.Outcome != TDecodeOutcome::Decoded) {
            QImage error = ErrorThumbnail(width, height, ratio);
            if (error.isNull())
                return false;
            target = std::move(error);
            return true;
        }
        // The canvas is the whole box; the decoded bitmap covers only part of it at Left and Top,
        // and the rest stays transparent.
        QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull())
            return false;
        canvas.fill(Qt::transparent);
        originalWidth = reply.Result.Original.Width;
        originalHeight = reply.Result.Original.Height;
        const QImage piece = ImageFromBitmap32(reply.Result.Bitmap);
        if (piece.isNull())
            return false;
        {
            // Scoped so the painter ends before the ratio is set and the canvas is moved into
            // target.
            QPainter painter(&canvas);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(reply.Result.Left, reply.Result.Top, piece);
        }
        canvas.setDevicePixelRatio(ratio);
        target = std::move(canvas);
        return true;
    } catch (...) {
        // Any exception, such as a failed allocation, becomes false and leaves target as it was.
        return false;
    }
}

QImage NoThumbnailPicture() {
    QImage image(ThumbnailWidth, ThumbnailHeight, QImage::Format_RGB888);
    image.fill(QColor(0xE4, 0xE4, 0xE4));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
    painter.drawRect(QRectF(0.5, 0.5, ThumbnailWidth - 1, ThumbnailHeight - 1));

    // Centred cross: x runs from 50 to 110 and y from 14 to 74, so the text band from 84 to 108
    // sits below it.
    const QRectF cross(ThumbnailWidth / 2.0 - 30, 14, 60, 60);
    painter.setPen(QPen(QColor(0xA6, 0xA6, 0xA6), 9, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());

    QFont font;
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(QColor(0x70, 0x70, 0x70));
    painter.drawText(QRectF(0, 84, ThumbnailWidth, 24), Qt::AlignCenter,
                     QStringLiteral("No thumbnail available"));
    return image;
}

QImage LoadErrorThumbnail(int width, int height) {
    try {
        QImage scaled;
        // A failed scale or an exception gives a null image.
        if (!ScaleBitmap(NoThumbnailPicture(), width, height, scaled, true, false))
            return {};
        return scaled;
    } catch (...) {
        return {};
    }
}

// ---------------------------------------------------------------------------------------------

TThumbnailPool::TThumbnailPool(QObject* receiver, int threadCount)
    : fReceiver(receiver), fThreadCount(threadCount > 0 ? threadCount : UsableCpuCount()) {
    // Normal priority: the user is waiting for these pictures, unlike a search's workers.
    fThreads.setMaxThreadCount(fThreadCount);
}

// Setting fShutdown under the lock means each running worker quits at its next take and posts
// nothing; waitForDone then joins them.
TThumbnailPool::~TThumbnailPool() {
    {
        std::lock_guard lock(fLock);
        fShutdown = true;
        fWaiting.clear();
        fQueue.clear();
        fUrgent.clear();
    }
    fThreads.waitForDone();
}

void TThumbnailPool::Add(uint64_t key, const std::string& fileName, QSize size,
                         qreal devicePixelRatio, bool urgent) {
    bool startWorker = false;
    {
        std::lock_guard lock(fLock);
        // Adding a key again replaces its job; the key then sits twice in fQueue, but it runs once
        // because the first take erases its map entry.
        fWaiting.insert_or_assign(key, TJob{fileName, size, devicePixelRatio});
        // Always in the plain queue too: the next Prioritize may drop it from the urgent one.
        fQueue.push_back(key);
        if (urgent)
            fUrgent.push_front(key);
        // fActiveWorkers counts started workers, not jobs; at the cap, a worker already looping
        // picks up the new job.
        if (fActiveWorkers < fThreadCount) {
            ++fActiveWorkers;
            startWorker = true;
        }
    }
    if (startWorker)
        fThreads.start([this] { RunWorker(); });
}

// The urgent list is replaced, not extended; keys no longer waiting are skipped, and every key
// also stays in fQueue.
void TThumbnailPool::Prioritize(const std::vector<uint64_t>& keys) {
    std::lock_guard lock(fLock);
    fUrgent.clear();
    for (uint64_t key : keys)
        if (fWaiting.count(key))
            fUrgent.push_back(key);
}

// Only the map entry goes; its stale keys in the deques are skipped by TakeNext.
void TThumbnailPool::Cancel(uint64_t key) {
    std::lock_guard lock(fLock);
    fWaiting.erase(key);
}

void TThumbnailPool::Clear() {
    std::lock_guard lock(fLock);
    fWaiting.clear();
    fQueue.clear();
    fUrgent.clear();
    // Running jobs keep their older epoch, so RunWorker drops their results.
    ++fEpoch;
}

size_t TThumbnailPool::PendingCount() const {
    std::lock_guard lock(fLock);
    // Jobs already taken have left fWaiting, so they are counted separately.
    return fWaiting.size() + static_cast<size_t>(fRunningJobs);
}

bool TThumbnailPool::WaitForDone(int msecs) {
    std::unique_lock lock(fLock);
    auto done = [this] { return fWaiting.empty() && fRunningJobs == 0; };
    if (msecs < 0) {
        fIdle.wait(lock, done);
        return true;
    }
    return fIdle.wait_for(lock, std::chrono::milliseconds(msecs), done);
}

bool TThumbnailPool::TakeNext(uint64_t& key, TJob& job) {
    // The caller holds fLock; urgent keys are served before the plain ones.
    for (std::deque<uint64_t>* queue : {&fUrgent, &fQueue}) {
        while (!queue->empty()) {
            key = queue->front();
            queue->pop_front();
            auto it = fWaiting.find(key);
            if (it == fWaiting.end())
                continue; // cancelled, or already taken through the other queue
            job = std::move(it->second);
            // Erasing here makes the same key's entry in the other deque a skip.
            fWaiting.erase(it);
            return true;
        }
    }
    return false;
}

void TThumbnailPool::RunWorker() {
    for (;;) {
        uint64_t key = 0;
        TJob job;
        uint64_t epoch = 0;
        {
            std::lock_guard lock(fLock);
            if (fShutdown || !TakeNext(key, job)) {
                // Decremented under the same lock that Add checks, so a job added after this finds
                // the free slot and starts a new worker.
                --fActiveWorkers;
                if (fWaiting.empty() && fRunningJobs == 0)
                    fIdle.notify_all();
                return;
            }
            // Keeps WaitForDone waiting while the job runs outside the lock.
            ++fRunningJobs;
            epoch = fEpoch;
        }
        QImage bitmap;
        int originalWidth = 0;
        int originalHeight = 0;
        // Runs unlocked, so Add, Cancel and Clear go on meanwhile.
        const bool ok = MakeThumbnail(job.FileName, bitmap, job.Size.width(), job.Size.height(),
                                      originalWidth, originalHeight, job.DevicePixelRatio);
        std::lock_guard lock(fLock);
        --fRunningJobs;
        // Posting under the lock: the destructor cannot finish, and the receiver cannot go,
        // between the check and the post.
        if (ok && !fShutdown && epoch == fEpoch)
            QCoreApplication::postEvent(fReceiver,
                                        new TThumbnailReadyMessage(key, std::move(job.FileName),
                                                                   std::move(bitmap), originalWidth,
                                                                   originalHeight));
        // Checked after each job, so waiters wake as soon as the last job finishes.
        if (fWaiting.empty() && fRunningJobs == 0)
            fIdle.notify_all();
    }
}

} // namespace qvx
