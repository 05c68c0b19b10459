#pragma once
/// EXIF metadata read where pictures are decoded: in a decoder helper, behind the same wall,
/// limits and watchdog as a decode, never in the programs themselves. A file that crashes,
/// hangs or floods the reader costs only its metadata.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/decoding/decoderpool.h"
#include "picture/exif/exifrows.h"

namespace qvx {

/// What the EXIF panel and the selection by EXIF date need of one file.
struct TExifAnswer {
    bool Readable = false;      ///< the file could be opened and read
    std::vector<TExifRow> Rows; ///< the panel's rows (none when unreadable)
    /// The EXIF date-time value: 0 without EXIF metadata, -700000.0 when the block has no
    /// valid date.
    double DateTime = 0;
    friend bool operator==(const TExifAnswer&, const TExifAnswer&) = default;
};

/// Largest answer a helper may send.
inline constexpr size_t MaxExifAnswerBytes = size_t{16} << 20;

/// The bytes of an answer as a helper sends them.
std::vector<uint8_t> PackExifAnswer(const TExifAnswer& answer);
/// Strict: anything but a well-formed answer within MaxExifAnswerBytes is refused (false).
bool UnpackExifAnswer(const uint8_t* data, size_t size, TExifAnswer& answer);

/// The single row of a file without EXIF metadata.
std::vector<TExifRow> NoExifRows();

/// The file at path (native bytes) read by a helper of pool. Not readable: the file cannot be
/// opened or read, or the stop was raised. A reader that crashed, hung or answered nonsense:
/// readable, as a file without EXIF metadata.
TExifAnswer ReadExifInHelper(const std::string& path, TDecoderPool& pool,
                             const std::atomic<bool>* stop = nullptr);
/// The same with the process's display helpers (DisplayDecoders()).
TExifAnswer ReadExifInHelper(const std::string& path);

} // namespace qvx
