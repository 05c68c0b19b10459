/*
 * Merges the rating, label, title and keywords of one XMP packet into another with Exiv2, and
 * pulls the raw x:xmpmeta packet out of a picture file by scanning it in chunks. RunXmpJob is the
 * entry point on a helper's file descriptor. Its first four bytes tell packed merge input from any
 * other file: merge input is unpacked into two packets for MergeXmpPackets, and any other file
 * goes to EmbeddedXmpPacket. Either way the answer is packed into the job result's payload. Every
 * merge runs under one mutex.
 */
#include "picture/exif/xmpmerge.h"

#include <exiv2/exiv2.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace qvx {

namespace {

// Exiv2's XMP toolkit keeps process-wide state.
std::mutex XmpLock;

// The first three keys are copied whole when the target lacks them; SubjectKey is merged word by
// word instead.
const char* const RatingKey = "Xmp.xmp.Rating";
const char* const LabelKey = "Xmp.xmp.Label";
const char* const TitleKey = "Xmp.dc.title";
const char* const SubjectKey = "Xmp.dc.subject";

// A packet of only blanks decodes to no data and counts as success, which makes an empty target a
// new sidecar. A parse error or any exception from Exiv2 counts as damage.
bool Decode(const std::string& packet, Exiv2::XmpData& data) {
    if (packet.find_first_not_of(" \t\r\n") == std::string::npos)
        return true; // nothing yet: an empty sidecar
    try {
        return Exiv2::XmpParser::decode(data, packet) == 0;
    } catch (...) {
        return false;
    }
}

bool Has(const Exiv2::XmpData& data, const char* key) {
    return data.findKey(Exiv2::XmpKey(key)) != data.end();
}

// Every item of the dc:subject array in stored order, or none when the key is absent.
std::vector<std::string> Keywords(const Exiv2::XmpData& data) {
    std::vector<std::string> words;
    const auto it = data.findKey(Exiv2::XmpKey(SubjectKey));
    if (it == data.end())
        return words;
    for (long i = 0; i < it->count(); ++i)
        words.push_back(it->toString(i));
    return words;
}

} // namespace

TXmpMergeResult MergeXmpPackets(const std::string& source, const std::string& target) {
    // Held through decoding, merging and encoding alike, so concurrent jobs in one process take
    // turns.
    const std::lock_guard lock(XmpLock);
    TXmpMergeResult result;
    try {
        Exiv2::XmpData from, into;
        if (!Decode(source, from)) {
            result.Status = TXmpMergeStatus::SourceDamaged;
            return result;
        }
        if (!Decode(target, into)) {
            result.Status = TXmpMergeStatus::TargetDamaged;
            return result;
        }
        // When nothing moves, the default result is returned and nothing is encoded.
        bool changed = false;
        for (const char* key : {RatingKey, LabelKey, TitleKey}) {
            const auto it = from.findKey(Exiv2::XmpKey(key));
            if (it == from.end() || Has(into, key))
                continue; // the kept picture's own value wins
            into.add(*it);
            changed = true;
        }
        // Target keywords keep their order. A source word is added only if neither the target nor
        // an earlier source word has it: target {a, b} and source {b, c, c} give add {c} and a new
        // bag a, b, c.
        const std::vector<std::string> have = Keywords(into);
        std::vector<std::string> add;
        for (const std::string& word : Keywords(from))
            if (std::find(have.begin(), have.end(), word) == have.end() &&
                std::find(add.begin(), add.end(), word) == add.end())
                add.push_back(word);
        if (!add.empty()) {
            // dc:subject is rebuilt as a fresh bag, target words first, and replaces the old value
            // under the key.
            Exiv2::Value::AutoPtr bag = Exiv2::Value::create(Exiv2::xmpBag);
            for (const std::string& word : have)
                bag->read(word);
            for (const std::string& word : add)
                bag->read(word);
            into[SubjectKey].setValue(bag.get());
            changed = true;
        }
        if (!changed)
            return result;
        std::string packet;
        // A packet that cannot be encoded cannot become a sidecar, so it is reported as a damaged
        // target.
        if (Exiv2::XmpParser::encode(packet, into, Exiv2::XmpParser::omitPacketWrapper) != 0) {
            result.Status = TXmpMergeStatus::TargetDamaged;
            return result;
        }
        result.Status = TXmpMergeStatus::Merged;
        result.Sidecar = std::move(packet);
    } catch (...) {
        // Any exception discards everything gathered so far, including a Sidecar already moved in.
        result = TXmpMergeResult();
        result.Status = TXmpMergeStatus::TargetDamaged;
    }
    return result;
}

std::string EmbeddedXmpPacket(int fd, size_t maxBytes) {
    static constexpr char Open[] = "<x:xmpmeta";
    static constexpr char Close[] = "</x:xmpmeta>";
    constexpr size_t OpenSize = sizeof(Open) - 1, CloseSize = sizeof(Close) - 1;
    // Reads 1 MiB at a time from offset 0. A read error, or the end of the file before the packet
    // closes, gives an empty string.
    constexpr size_t Chunk = size_t{1} << 20;
    std::string window, packet;
    bool inside = false;
    off_t offset = 0;
    std::vector<char> buffer(Chunk);
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        offset += n;
        if (!inside) {
            // Keep the tail of the last chunk: the marker may straddle two.
            window.append(buffer.data(), static_cast<size_t>(n));
            const size_t at = window.find(Open);
            if (at == std::string::npos) {
                // Without a marker, only the last OpenSize bytes are kept, enough for a marker cut
                // between two chunks to be found after the next append.
                window.erase(0, window.size() > OpenSize ? window.size() - OpenSize : 0);
                continue;
            }
            inside = true;
            // The packet starts at the marker; the bytes before it are dropped.
            packet = window.substr(at);
            window.clear();
        } else {
            packet.append(buffer.data(), static_cast<size_t>(n));
        }
        // The whole packet is searched again after each chunk, and the returned text includes the
        // closing marker.
        const size_t end = packet.find(Close);
        if (end != std::string::npos)
            return packet.substr(0, end + CloseSize);
        // Checked only when no closing marker has been found yet.
        if (packet.size() > maxBytes)
            return {};
    }
}

void RunXmpJob(int fd, TDecodeJobResult& result) {
    // Only a file whose first four bytes IsXmpMergeInput accepts is read as merge input; a shorter
    // file takes the embedded-packet path.
    uint8_t head[4] = {};
    TXmpMergeResult answer;
    if (::pread(fd, head, sizeof(head), 0) == ssize_t(sizeof(head)) &&
        IsXmpMergeInput(head, sizeof(head))) {
        std::string input, source, target;
        char buffer[65536];
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof(buffer), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            if (n == 0)
                break;
            input.append(buffer, static_cast<size_t>(n));
            offset += n;
            // Input larger than 2 * MaxXmpBytes + 12 bytes ends the job at once, leaving result
            // untouched.
            if (input.size() > 2 * MaxXmpBytes + 12)
                return;
        }
        if (!UnpackXmpMergeInput(input, source, target))
            return;
        answer = MergeXmpPackets(source, target);
    } else {
        // Any other file answers with its embedded packet, marked Merged so that the packet
        // travels in Sidecar.
        answer.Sidecar = EmbeddedXmpPacket(fd, MaxXmpBytes);
        answer.Status =
            answer.Sidecar.empty() ? TXmpMergeStatus::NothingToMerge : TXmpMergeStatus::Merged;
    }
    // The packed answer becomes the payload, and Decoded is set whatever the answer's status.
    const std::string packed = PackXmpAnswer(answer);
    result.Payload.assign(packed.begin(), packed.end());
    result.Decoded = true;
}

} // namespace qvx
