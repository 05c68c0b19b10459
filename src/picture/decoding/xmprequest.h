#pragma once
/// Sidecar metadata handled where pictures are decoded: the ratings and labels of a sidecar (or
/// of a picture's own XMP) carried over into another sidecar, and the XMP packet a picture holds,
/// each in a decoder helper behind the same wall, limits and watchdog as a decode. The program
/// only moves bytes: it reads the sidecars, hands them over and writes what comes back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvx {

class TDecoderPool;

enum class TXmpMergeStatus : uint8_t {
    Merged = 0,         ///< Sidecar holds the target with what it lacked
    NothingToMerge = 1, ///< the source has nothing the target lacks
    SourceDamaged = 2,  ///< the source cannot be parsed
    TargetDamaged = 3,  ///< the target cannot be parsed
    Failed = 4,         ///< no helper answered sensibly (crashed, timed out, none there)
};

struct TXmpMergeResult {
    TXmpMergeStatus Status = TXmpMergeStatus::NothingToMerge;
    std::string Sidecar; ///< Merged: the bytes of the new sidecar
    friend bool operator==(const TXmpMergeResult&, const TXmpMergeResult&) = default;
};

/// Largest sidecar or packet handed over or taken back.
inline constexpr size_t MaxXmpBytes = size_t{16} << 20;

/// The two sidecars as one request's input; empty when one is larger than MaxXmpBytes.
std::string PackXmpMergeInput(const std::string& source, const std::string& target);
/// Strict: false for anything but well-formed input.
bool UnpackXmpMergeInput(const std::string& input, std::string& source, std::string& target);
/// Whether bytes start as merge input does (the helper tells the two requests apart by it).
bool IsXmpMergeInput(const uint8_t* data, size_t size);

/// An answer as a helper sends it; an embedded packet is sent as a Merged answer.
std::string PackXmpAnswer(const TXmpMergeResult& answer);
/// Strict: false for anything but a well-formed answer within MaxXmpBytes.
bool UnpackXmpAnswer(const uint8_t* data, size_t size, TXmpMergeResult& answer);

/// MergeXmpPackets run by a helper of pool.
TXmpMergeResult MergeXmpInHelper(const std::string& source, const std::string& target,
                                 TDecoderPool& pool);
/// The XMP packet inside the picture at path, read by a helper of pool; empty when it has none
/// or it cannot be read.
std::string EmbeddedXmpInHelper(const std::string& path, TDecoderPool& pool);

} // namespace qvx
