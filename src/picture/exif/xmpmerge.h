#pragma once
// Ratings, labels, keywords and titles of one XMP packet carried over into another, and the
// XMP packet a picture carries inside it. Runs in the decoder helpers only, like every other
// parsing of a file's metadata.
//
// Contract: nothing here throws; a packet Exiv2 cannot parse is reported, never guessed at.

#include "picture/decoding/decodejobs.h"
#include "picture/decoding/xmprequest.h"

#include <cstdint>
#include <string>

namespace qvx {

/// Carries the rating (xmp:Rating), label (xmp:Label) and title (dc:title) of source over to
/// target where target has none of its own, and adds the keywords (dc:subject) target lacks;
/// everything else of target stays. An empty target is a new sidecar.
TXmpMergeResult MergeXmpPackets(const std::string& source, const std::string& target);

/// The XMP packet inside a picture file (<x:xmpmeta ...>...</x:xmpmeta>, as JPEG, TIFF, RAW,
/// PNG and HEIF files store it uncompressed), read through fd with pread; empty when there is
/// none. At most maxBytes of packet.
std::string EmbeddedXmpPacket(int fd, size_t maxBytes);

/// A helper's Xmp job on fd: merge input (PackXmpMergeInput) gives the merge's answer, any
/// other file its embedded packet as a Merged answer (NothingToMerge when it has none).
void RunXmpJob(int fd, TDecodeJobResult& result);

} // namespace qvx
