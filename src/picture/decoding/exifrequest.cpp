/*
 * Turns a TExifAnswer into bytes and back for the trip from a decoder helper, and runs an Exif job
 * through a TDecoderPool. PackExifAnswer writes the layout that UnpackExifAnswer reads through
 * TReader: the magic, DateTime as eight raw bytes, a row count, then for each row one kind byte
 * and two texts, each a 32-bit length followed by its UTF-8. All numbers are copied in the
 * machine's own byte order, which both ends share. ReadExifInHelper maps the pool's outcome onto
 * Readable and the rows, and falls back to NoExifRows when a helper answered badly.
 */
#include "picture/decoding/exifrequest.h"

#include <cstring>

namespace qvx {

namespace {

constexpr uint32_t AnswerMagic = 0x51584546; // "QXEF"

// Grown and copied by hand: GCC 12 at -O3 warns falsely (-Wstringop-overflow) on insert.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    if (size > 0)
        std::memcpy(out.data() + at, data, size);
}

void PutText(std::vector<uint8_t>& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const auto size = static_cast<uint32_t>(utf8.size());
    PutBytes(out, &size, sizeof(size));
    PutBytes(out, utf8.constData(), utf8.size());
}

// Reads forward through a byte range. Every read checks the bytes left first, so a short or lying
// input makes Get or Text return false instead of reading past the end.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : fData(data), fLeft(size) {}
    bool Get(void* out, size_t size) {
        if (size > fLeft)
            return false;
        std::memcpy(out, fData, size);
        fData += size;
        fLeft -= size;
        return true;
    }
    bool Text(QString& text) {
        uint32_t size = 0;
        // The length is checked against the bytes still left after it: a length of 10 with 6 bytes
        // left fails.
        if (!Get(&size, sizeof(size)) || size > fLeft)
            return false;
        text = QString::fromUtf8(reinterpret_cast<const char*>(fData), qsizetype(size));
        fData += size;
        fLeft -= size;
        return true;
    }
    bool AtEnd() const { return fLeft == 0; }

private:
    const uint8_t* fData;
    size_t fLeft;
};

} // namespace

std::vector<uint8_t> PackExifAnswer(const TExifAnswer& answer) {
    std::vector<uint8_t> out;
    PutBytes(out, &AnswerMagic, sizeof(AnswerMagic));
    PutBytes(out, &answer.DateTime, sizeof(answer.DateTime));
    const auto count = static_cast<uint32_t>(answer.Rows.size());
    PutBytes(out, &count, sizeof(count));
    for (const TExifRow& row : answer.Rows) {
        const auto kind = static_cast<uint8_t>(row.Kind);
        PutBytes(out, &kind, sizeof(kind));
        PutText(out, row.Field);
        PutText(out, row.Value);
    }
    return out;
}

// answer is reset first, so on any false it is a default answer with Readable false. It receives
// the parsed result only once every check has passed.
bool UnpackExifAnswer(const uint8_t* data, size_t size, TExifAnswer& answer) {
    answer = TExifAnswer();
    if (!data || size > MaxExifAnswerBytes)
        return false;
    TReader in(data, size);
    uint32_t magic = 0, count = 0;
    double date = 0;
    // Each row takes at least nine bytes: a bound on the count before anything is reserved.
    if (!in.Get(&magic, sizeof(magic)) || magic != AnswerMagic || !in.Get(&date, sizeof(date)) ||
        !in.Get(&count, sizeof(count)) || count > size / 9)
        return false;
    TExifAnswer read;
    read.Readable = true;
    read.DateTime = date;
    read.Rows.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t kind = 0;
        TExifRow row;
        if (!in.Get(&kind, sizeof(kind)) || kind > uint8_t(TExifRowKind::NoMetadata) ||
            !in.Text(row.Field) || !in.Text(row.Value))
            return false;
        row.Kind = static_cast<TExifRowKind>(kind);
        read.Rows.push_back(std::move(row));
    }
    // Trailing bytes after the last row make the whole answer refused.
    if (!in.AtEnd())
        return false;
    answer = std::move(read);
    return true;
}

std::vector<TExifRow> NoExifRows() {
    return {{TExifRowKind::NoMetadata, QStringLiteral("No Exif metadata found"), {}}};
}

TExifAnswer ReadExifInHelper(const std::string& path, TDecoderPool& pool,
                             const std::atomic<bool>* stop) {
    TExifAnswer answer;
    TDecodeJob job;
    job.Kind = TDecodeKind::Exif;
    const TDecodeReply reply = pool.Decode(path, job, stop);
    switch (reply.Outcome) {
    case TDecodeOutcome::Decoded:
        if (UnpackExifAnswer(reply.Result.Payload.data(), reply.Result.Payload.size(), answer))
            return answer;
        break;                       // nonsense from a helper gone astray
    case TDecodeOutcome::NotDecoded: // the file could not be opened or read
    case TDecodeOutcome::Stopped:
    case TDecodeOutcome::Unavailable:
        return answer;
    // Any other outcome, and a Decoded reply that would not unpack, ends as a readable file whose
    // only row says there is no metadata.
    default:
        break;
    }
    answer.Readable = true;
    answer.Rows = NoExifRows();
    return answer;
}

TExifAnswer ReadExifInHelper(const std::string& path) {
    return ReadExifInHelper(path, DisplayDecoders());
}

} // namespace qvx
