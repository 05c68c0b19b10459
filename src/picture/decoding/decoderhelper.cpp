#include "picture/decoding/decoderhelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/decoding/decodejobs.h"
#include "picture/decoding/decoderprotocol.h"
#include "picture/decoding/exifrequest.h"
#include "picture/exif/exifreader.h"
#include "picture/exif/exifrows.h"
#include "picture/exif/xmpmerge.h"
#include "picture/formatlibraries.h"
#include "picture/freeimagebinding.h"
#include "platform/sandbox.h"

namespace qvx {

namespace {

using namespace decoderprotocol;

/// Everything that would open a file later (FreeImage, its libraries, Qt's image plugins) is
/// loaded now, while opening is still allowed.
void LoadDecodersAhead() {
    // LibRaw's OpenMP team would only add threads to helpers that already run one per CPU.
    ::setenv("OMP_NUM_THREADS", "1", 0);
    LoadFormatLibrariesAhead();
    const TFreeImageBinding& fi = FreeImage();
    if (void* symbol = fi.Symbol("FreeImage_SetOutputMessage")) {
        // FreeImage's complaints are chatter like libtiff's: to standard error, which the parent
        // points at its log or nowhere.
        using TOutputMessage = void (*)(FREE_IMAGE_FORMAT, const char*);
        using TSetOutputMessage = void (*)(TOutputMessage);
        TSetOutputMessage set = nullptr;
        std::memcpy(&set, &symbol, sizeof(set));
        set([](FREE_IMAGE_FORMAT, const char* message) {
            std::fprintf(stderr, "FreeImage: %s\n", message ? message : "");
        });
    }
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray& format : formats) {
        QByteArray nothing;
        QBuffer buffer(&nothing);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        (void)reader.canRead();
    }
}

[[noreturn]] void TestCrash() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

[[noreturn]] void TestHang() {
    for (;;)
        asm volatile("" ::: "memory");
}

[[noreturn]] void TestAllocate() {
    constexpr size_t block = size_t{16} << 20;
    for (;;) {
        void* memory = std::malloc(block);
        if (!memory)
            throw std::bad_alloc();
        std::memset(memory, 1, block);
    }
}

/// What the sandbox refuses, as bits of the one pixel the probe returns: 1 open, 2 socket,
/// 4 exec; of fcntl 8 F_SETOWN, 16 F_SETSIG, 32 F_SETFL with O_ASYNC, 64 F_SETLEASE, 128
/// F_NOTIFY; 256 when a harmless fcntl command did not work.
uint32_t TestProbe(int picture) {
    uint32_t refused = 0;
    const int fd = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        refused |= 1;
    else
        ::close(fd);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        refused |= 2;
    else
        ::close(s);
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (::execve("/bin/true", argv, environ) < 0)
        refused |= 4;

    const auto denied = [](int result) { return result < 0 && errno == EPERM; };
    int owned[2], async[2];
    if (::pipe2(owned, O_CLOEXEC) != 0 || ::pipe2(async, O_CLOEXEC) != 0)
        return refused | 256;
    // Aimed at itself, and on pipes nobody writes to: harmless where they are allowed.
    if (denied(::fcntl(owned[0], F_SETOWN, ::getpid())))
        refused |= 8;
    if (denied(::fcntl(owned[0], F_SETSIG, 0)))
        refused |= 16;
    if (denied(::fcntl(async[0], F_SETFL, O_ASYNC)))
        refused |= 32;
    if (denied(::fcntl(picture, F_SETLEASE, F_UNLCK)))
        refused |= 64;
    if (denied(::fcntl(picture, F_NOTIFY, DN_MODIFY)))
        refused |= 128;
    const int copy = ::fcntl(owned[1], F_DUPFD_CLOEXEC, 0);
    if (::fcntl(owned[1], F_GETFD) < 0 || ::fcntl(owned[1], F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(owned[1], F_GETFL) < 0 || ::fcntl(owned[1], F_SETFL, O_NONBLOCK) != 0 || copy < 0)
        refused |= 256;
    for (const int open : {owned[0], owned[1], async[0], async[1], copy})
        if (open >= 0)
            ::close(open);
    return refused;
}

/// An allocation failed during this picture, whatever code caught the exception: the decoders
/// take any failure as "not a picture", which this picture may well be.
std::atomic<bool> AllocationFailed{false};

void OnAllocationFailure() {
    AllocationFailed = true;
    throw std::bad_alloc();
}

[[noreturn]] void TestSleep() {
    for (;;) {
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
    }
}

/// A helper gone astray, for the watchdog's tests: a huge note and a hang; memory asked for
/// again and again; a result whose pixels stop half way.
[[noreturn]] void TestMisbehave(const std::string& what, int socket) {
    if (what.rfind("NOTE", 0) == 0) {
        const TNotePacket note{ptNote, 0, INT64_MAX / 2};
        SendPacket(socket, &note, sizeof(note));
        TestHang();
    }
    if (what.rfind("ASK", 0) == 0) {
        for (int64_t bytes = int64_t{1} << 20;; bytes += int64_t{1} << 20)
            (void)DecodeMemoryGranted(bytes);
    }
    TResultPacket reply;
    reply.Status = rsDecoded;
    reply.Width = reply.Height = 256; // four packets of pixels for a Display job
    reply.OriginalWidth = reply.OriginalHeight = 256;
    SendPacket(socket, &reply, sizeof(reply));
    const std::vector<char> part(PixelChunkBytes, 'x');
    SendPacket(socket, part.data(), part.size());
    TestSleep();
}

/// The EXIF panel's rows and date of the file: not decoded when it cannot be read.
void ReadExifJob(int fd, TDecodeJobResult& result) {
    TExifData data;
    if (!ReadExifDescriptor(fd, data))
        return;
    TExifAnswer answer;
    answer.Readable = true;
    answer.Rows = ContentInformationRows(data);
    answer.DateTime = ExifDateTimeOf(data);
    result.Payload = PackExifAnswer(answer);
    result.Decoded = result.Payload.size() <= MaxExifAnswerBytes;
}

/// Runs a test marker's behaviour; false for an ordinary file.
bool RunTestMarker(int fd, int socket, TDecodeJobResult& result) {
    char head[16] = {};
    if (::pread(fd, head, sizeof(head) - 1, 0) < 8 || std::strncmp(head, "QVXTEST-", 8) != 0)
        return false;
    const std::string what(head + 8);
    if (what.rfind("CRASH", 0) == 0)
        TestCrash();
    if (what.rfind("HANG", 0) == 0)
        TestHang();
    if (what.rfind("ALLOC", 0) == 0)
        TestAllocate();
    if (what.rfind("NOTE", 0) == 0 || what.rfind("ASK", 0) == 0 || what.rfind("STALL", 0) == 0)
        TestMisbehave(what, socket);
    if (what.rfind("GARBAGE", 0) == 0) { // an EXIF answer that is none
        result.Payload.assign(64, 0xAB);
        result.Decoded = true;
        return true;
    }
    if (what.rfind("SIZE", 0) == 0) { // original sizes no picture has
        result.Bitmap.SetSize(1, 1);
        result.Original = {INT32_MIN, 7};
        result.Decoded = true;
        return true;
    }
    if (what.rfind("PROBE", 0) == 0) {
        result.Bitmap.SetSize(1, 1);
        result.Bitmap.Bits()[0] = 0xFF000000u | TestProbe(fd);
        result.Decoded = true;
        return true;
    }
    return false;
}

class THelper {
public:
    explicit THelper(const TDecoderHelperOptions& options) : fOptions(options) {}

    int Serve() {
        alignas(TRequestPacket) char buffer[MaxPacketBytes];
        for (;;) {
            int fd = -1;
            const ssize_t size = ReceivePacket(fOptions.Socket, buffer, sizeof(buffer), &fd);
            if (size <= 0)
                return 0; // the parent is done with us
            TRequestPacket request;
            if (static_cast<size_t>(size) < sizeof(request)) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            std::memcpy(&request, buffer, sizeof(request));
            if (request.Type != ptRequest || fd < 0 ||
                sizeof(request) + request.NameBytes != static_cast<size_t>(size)) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            std::string name(buffer + sizeof(request), request.NameBytes);
            if (!Handle(request, fd, std::move(name)))
                return 0;
        }
    }

    /// The memory gate of this process: within the grant at once, else the parent is asked.
    bool Ask(int64_t bytes) {
        if (bytes <= fGrant) {
            const TNotePacket note{ptNote, 0, bytes};
            SendPacket(fOptions.Socket, &note, sizeof(note));
            return true;
        }
        const TNeedMorePacket need{ptNeedMore, 0, bytes};
        if (!SendPacket(fOptions.Socket, &need, sizeof(need)))
            std::_Exit(0);
        TGrantPacket grant;
        const ssize_t size = ReceivePacket(fOptions.Socket, &grant, sizeof(grant));
        if (size != sizeof(grant) || grant.Type != ptGrant)
            std::_Exit(0);
        if (grant.Bytes < bytes) {
            fTooBig = true;
            return false;
        }
        fGrant = grant.Bytes;
        fRaised = true;
        return true;
    }

private:
    /// False when the parent is gone.
    bool Handle(const TRequestPacket& request, int fd, std::string name) {
        fGrant = request.Grant;
        fTooBig = false;
        if (fRaised) {
            // The last picture had more room than this one: what the allocator kept of it goes
            // back, so this one's address-space limit is not spent on it.
            ::malloc_trim(0);
            fRaised = false;
        }
        TDecodeJob job;
        job.Kind = static_cast<TDecodeKind>(request.Kind);
        job.Load = {request.Mode,
                    request.ResampleX,
                    request.ResampleY,
                    request.Resampler,
                    (request.Flags & rfExifUpright) != 0,
                    (request.Flags & rfQuick) != 0};
        job.BoxWidth = request.BoxWidth;
        job.BoxHeight = request.BoxHeight;
        job.MaxSide = request.MaxSide;
        TResultPacket reply;
        TDecodeJobResult result;
        bool outOfMemory = false;
        AllocationFailed = false;
        try {
            if (fOptions.TestMarkers && RunTestMarker(fd, fOptions.Socket, result)) {
                // a test marker's behaviour instead of the job
            } else if (job.Kind == TDecodeKind::Exif) {
                ReadExifJob(fd, result);
            } else if (job.Kind == TDecodeKind::Xmp) {
                RunXmpJob(fd, result);
            } else {
                TPictureFile file(fd, std::move(name));
                fd = -1; // the file owns it now
                RunDecodeJob(file, job, result);
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
            result = TDecodeJobResult{};
        }
        if (fd >= 0)
            ::close(fd);
        outOfMemory |= !result.Decoded && AllocationFailed;
        if (outOfMemory) {
            reply.Status = rsOutOfMemory;
            SendPacket(fOptions.Socket, &reply, sizeof(reply));
            // Whatever the failed allocation left behind goes with the process.
            std::_Exit(0);
        }
        reply.Status = result.Decoded ? rsDecoded : (fTooBig ? rsTooBig : rsNotDecoded);
        reply.OriginalWidth = result.Original.Width;
        reply.OriginalHeight = result.Original.Height;
        if (result.Decoded && (job.Kind == TDecodeKind::Exif || job.Kind == TDecodeKind::Xmp)) {
            reply.Width = static_cast<int32_t>(result.Payload.size());
            reply.Height = 1;
            return SendPacket(fOptions.Socket, &reply, sizeof(reply)) &&
                   SendBulk(fOptions.Socket, result.Payload.data(), result.Payload.size());
        }
        if (result.Decoded) {
            reply.Width = result.Bitmap.Width();
            reply.Height = result.Bitmap.Height();
            reply.Left = result.Left;
            reply.Top = result.Top;
        }
        if (!SendPacket(fOptions.Socket, &reply, sizeof(reply)))
            return false;
        return !result.Decoded ||
               SendBulk(fOptions.Socket, result.Bitmap.Bits(), result.Bitmap.ByteSize());
    }

    TDecoderHelperOptions fOptions;
    int64_t fGrant = 0;
    bool fTooBig = false;
    bool fRaised = false;
};

} // namespace

int RunDecoderHelper(const TDecoderHelperOptions& options) {
    if (options.Parent <= 0 || !DieWithParent(options.Parent))
        return 1;
    CloseDescriptorsFrom(options.Socket + 1);
    DisableCoreDumps();
    if (options.IdlePriority)
        LowerProcessToIdlePriority();
    static std::unique_ptr<TScopedPictureMemoryBudget> budget;
    if (options.MemoryBudget > 0)
        budget = std::make_unique<TScopedPictureMemoryBudget>(options.MemoryBudget);
    LoadDecodersAhead();
    std::set_new_handler(OnAllocationFailure);

    TReadyPacket ready;
    ready.AddressSpace = ProcessAddressSpace();
    std::string error;
    ready.Confined = ConfineToDecoding(&error) ? 1 : 0;
    if (!ready.Confined)
        std::fprintf(stderr, "quorvex-decoder: running without a seccomp filter (%s)\n",
                     error.c_str());
    if (!SendPacket(options.Socket, &ready, sizeof(ready)))
        return 1;
    static THelper* helper = nullptr;
    THelper instance(options);
    helper = &instance;
    SetDecodeMemoryGate([](int64_t bytes) { return helper->Ask(bytes); });
    return instance.Serve();
}

} // namespace qvx
