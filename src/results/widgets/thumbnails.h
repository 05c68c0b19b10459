#pragma once
// Thumbnails of the result tiles: the maker, the message that carries a finished thumbnail to
// the main thread, the placeholder picture and a bounded pool of worker threads.

#include <QEvent>
#include <QImage>
#include <QSize>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvx {

/// Thumbnail size in logical pixels; drawn at the screen's device pixel ratio.
inline constexpr int ThumbnailWidth = 160;
inline constexpr int ThumbnailHeight = 120;

/// Event type of TThumbnailReadyMessage.
inline constexpr QEvent::Type ThumbnailReadyEventType =
    static_cast<QEvent::Type>(QEvent::User + 115);

/// A finished thumbnail on its way to the main thread. Key names the tile that asked for it,
/// so the receiver finds the tile without searching and drops results of tiles that are gone.
class TThumbnailReadyMessage : public QEvent {
public:
    TThumbnailReadyMessage(uint64_t key, std::string fileName, QImage bitmap, int32_t originalWidth,
                           int32_t originalHeight)
        : QEvent(ThumbnailReadyEventType), Key(key), FileName(std::move(fileName)),
          Bitmap(std::move(bitmap)), OriginalWidth(originalWidth), OriginalHeight(originalHeight) {}

    uint64_t Key;
    std::string FileName;
    QImage Bitmap;          ///< premultiplied ARGB, thumbnail width x height physical pixels
    int32_t OriginalWidth;  ///< full-size width as FreeImage decoded it; 0 when it did not
    int32_t OriginalHeight; ///< likewise
};

/// Text drawn into the thumbnail of a picture no decoder reads.
inline constexpr const char* ThumbnailErrorText = "Error: not supported format.";

/// Makes the thumbnail of fileName (native byte path): width x height physical pixels, the
/// picture fitted, centred and never enlarged over transparent margins, or the red error text
/// when no decoder reads it. The result carries devicePixelRatio, which also sizes the error
/// text. originalWidth and
/// originalHeight are FreeImage's full size, 0 when FreeImage did not decode the picture.
/// Callable from any thread; false only when something unexpected (memory) failed.
bool MakeThumbnail(const std::string& fileName, QImage& target, int width, int height,
                   int& originalWidth, int& originalHeight, qreal devicePixelRatio = 1.0);

/// Our own drawing of the placeholder "NOTHUMBNAIL": light grey, a large grey X above the
/// words "No thumbnail available", 160 x 120, 24 bits per pixel.
QImage NoThumbnailPicture();

/// The placeholder scaled to width x height (aspect kept); a null image on failure.
QImage LoadErrorThumbnail(int width, int height);

/// Bounded pool of thumbnail jobs: one worker per usable CPU (or threadCount) at normal
/// priority. Every job added runs once unless cancelled first; results are posted to the
/// receiver as TThumbnailReadyMessage. Jobs named by Prioritize run before the rest.
/// All methods are for the receiver's thread.
class TThumbnailPool {
public:
    explicit TThumbnailPool(QObject* receiver, int threadCount = 0);
    /// Drops waiting jobs and waits for the running ones; nothing is posted afterwards.
    ~TThumbnailPool();
    TThumbnailPool(const TThumbnailPool&) = delete;
    TThumbnailPool& operator=(const TThumbnailPool&) = delete;

    /// Queues a job for the tile key; size is in physical pixels. urgent puts it first.
    void Add(uint64_t key, const std::string& fileName, QSize size, qreal devicePixelRatio,
             bool urgent = false);
    /// These keys (those still waiting) run next, in the order given.
    void Prioritize(const std::vector<uint64_t>& keys);
    /// Forgets a waiting job; a running one finishes and its result is left to the receiver.
    void Cancel(uint64_t key);
    /// Forgets every waiting job; results of running ones are not posted.
    void Clear();

    int ThreadCount() const { return fThreadCount; }
    /// Jobs waiting or running.
    size_t PendingCount() const;
    /// Waits until no job waits or runs; false on timeout. Posted results may still be queued.
    bool WaitForDone(int msecs = -1);

private:
    struct TJob {
        std::string FileName;
        QSize Size;
        qreal DevicePixelRatio = 1.0;
    };

    void RunWorker();
    bool TakeNext(uint64_t& key, TJob& job);

    QObject* fReceiver;
    int fThreadCount;
    mutable std::mutex fLock;
    std::condition_variable fIdle;
    std::unordered_map<uint64_t, TJob> fWaiting;
    std::deque<uint64_t> fQueue;  ///< insertion order; may hold keys no longer waiting
    std::deque<uint64_t> fUrgent; ///< served first; may hold keys no longer waiting
    int fActiveWorkers = 0;
    int fRunningJobs = 0;
    uint64_t fEpoch = 0; ///< raised by Clear; results of an older epoch are not posted
    bool fShutdown = false;
    QThreadPool fThreads; ///< last member: destroyed (and waited for) first
};

} // namespace qvx
