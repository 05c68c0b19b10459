/*
 * Packs and unpacks the bytes exchanged with a decoder helper for XMP work, and runs two such jobs
 * through a TDecoderPool. Merge input is the input magic followed by source and target, each as a
 * 32-bit length and its bytes. An answer is the answer magic, the status as 32 bits, then the
 * sidecar as length and bytes, all in the machine's byte order. MergeXmpInHelper writes the packed
 * input into an anonymous memory file and hands its descriptor to the pool, while
 * EmbeddedXmpInHelper hands over the picture itself. Both read the reply through Answered.
 */
#include "picture/decoding/xmprequest.h"

#include "picture/decoding/decoderpool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace qvx {

namespace {

constexpr uint32_t InputMagic = 0x524D5851;  // "QXMR"
constexpr uint32_t AnswerMagic = 0x414D5851; // "QXMA"

void PutU32(std::string& out, uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

bool GetU32(const uint8_t*& data, size_t& left, uint32_t& value) {
    if (left < sizeof(value))
        return false;
    std::memcpy(&value, data, sizeof(value));
    data += sizeof(value);
    left -= sizeof(value);
    return true;
}

// A length above MaxXmpBytes is refused even when that many bytes are present, which bounds every
// string taken from a reply.
bool GetBytes(const uint8_t*& data, size_t& left, std::string& bytes) {
    uint32_t size = 0;
    if (!GetU32(data, left, size) || size > left || size > MaxXmpBytes)
        return false;
    bytes.assign(reinterpret_cast<const char*>(data), size);
    data += size;
    left -= size;
    return true;
}

// Any outcome but Decoded, and any reply that fails to unpack, becomes Failed with an empty
// sidecar. Failed never arrives from a helper, since UnpackXmpAnswer refuses statuses above
// TargetDamaged.
TXmpMergeResult Answered(const TDecodeReply& reply) {
    TXmpMergeResult answer;
    if (reply.Outcome == TDecodeOutcome::Decoded &&
        UnpackXmpAnswer(reply.Result.Payload.data(), reply.Result.Payload.size(), answer))
        return answer;
    answer = TXmpMergeResult();
    answer.Status = TXmpMergeStatus::Failed;
    return answer;
}

} // namespace

std::string PackXmpMergeInput(const std::string& source, const std::string& target) {
    if (source.size() > MaxXmpBytes || target.size() > MaxXmpBytes)
        return {};
    std::string out;
    PutU32(out, InputMagic);
    PutU32(out, static_cast<uint32_t>(source.size()));
    out += source;
    PutU32(out, static_cast<uint32_t>(target.size()));
    out += target;
    return out;
}

bool IsXmpMergeInput(const uint8_t* data, size_t size) {
    uint32_t magic = 0;
    // Only the first four bytes are compared, so a four-byte buffer is enough to tell.
    return size >= sizeof(magic) && (std::memcpy(&magic, data, sizeof(magic)), magic == InputMagic);
}

bool UnpackXmpMergeInput(const std::string& input, std::string& source, std::string& target) {
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    size_t left = input.size();
    uint32_t magic = 0;
    return GetU32(data, left, magic) && magic == InputMagic && GetBytes(data, left, source) &&
           GetBytes(data, left, target) && left == 0;
}

std::string PackXmpAnswer(const TXmpMergeResult& answer) {
    std::string out;
    PutU32(out, AnswerMagic);
    PutU32(out, static_cast<uint32_t>(answer.Status));
    PutU32(out, static_cast<uint32_t>(answer.Sidecar.size()));
    out += answer.Sidecar;
    return out;
}

bool UnpackXmpAnswer(const uint8_t* data, size_t size, TXmpMergeResult& answer) {
    answer = TXmpMergeResult();
    // Twelve bytes cover the three 32-bit words before the sidecar, so the largest sidecar
    // GetBytes accepts still fits.
    if (!data || size > MaxXmpBytes + 12)
        return false;
    uint32_t magic = 0, status = 0;
    TXmpMergeResult read;
    if (!GetU32(data, size, magic) || magic != AnswerMagic || !GetU32(data, size, status) ||
        status > uint32_t(TXmpMergeStatus::TargetDamaged) || !GetBytes(data, size, read.Sidecar) ||
        size != 0)
        return false;
    read.Status = static_cast<TXmpMergeStatus>(status);
    answer = std::move(read);
    return true;
}

TXmpMergeResult MergeXmpInHelper(const std::string& source, const std::string& target,
                                 TDecoderPool& pool) {
    TXmpMergeResult failed;
    failed.Status = TXmpMergeStatus::Failed;
    const std::string input = PackXmpMergeInput(source, target);
    if (input.empty())
        return failed;
    // The helper takes a descriptor: the bytes go in an anonymous file of their own.
    const int fd = ::memfd_create("quorvex-xmp", MFD_CLOEXEC);
    if (fd < 0)
        return failed;
    size_t written = 0;
    // Partial writes continue from where they stopped. A call interrupted by a signal is retried;
    // any other error, or a write of zero bytes, gives up and closes the descriptor.
    while (written < input.size()) {
        const ssize_t n = ::write(fd, input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return failed;
        }
        written += static_cast<size_t>(n);
    }
    TDecodeJob job;
    job.Kind = TDecodeKind::Xmp;
    // The name passed here is a fixed label, not a path.
    const TDecodeReply reply = pool.DecodeFile(fd, "sidecars", job);
    ::close(fd);
    return Answered(reply);
}

std::string EmbeddedXmpInHelper(const std::string& path, TDecoderPool& pool) {
    const int fd = OpenPictureForDecoding(path);
    if (fd < 0)
        return {};
    uint8_t head[4] = {};
    // A file that starts like merge input would be taken as such: it has no packet for us.
    if (::pread(fd, head, sizeof(head), 0) == ssize_t(sizeof(head)) &&
        IsXmpMergeInput(head, sizeof(head))) {
        ::close(fd);
        return {};
    }
    TDecodeJob job;
    job.Kind = TDecodeKind::Xmp;
    const TDecodeReply reply = pool.DecodeFile(fd, path, job);
    ::close(fd);
    const TXmpMergeResult answer = Answered(reply);
    // Only a Merged answer carries a packet; any other status gives an empty string.
    return answer.Status == TXmpMergeStatus::Merged ? answer.Sidecar : std::string();
}

} // namespace qvx
