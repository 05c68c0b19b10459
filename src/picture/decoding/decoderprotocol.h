#pragma once
/// What a decoder helper and its parent say over their socket (a SOCK_SEQPACKET pair, so each
/// message is one packet). Both ends are this program, built at once: no versioning.
///
///   parent -> helper  TRequestPacket + the file's descriptor (SCM_RIGHTS) + the name's bytes
///   helper -> parent  TNotePacket (memory the decode will use; informs the time limit) or
///                     TNeedMorePacket (the grant is too small; the helper holds nothing big)
///   parent -> helper  TGrantPacket (answer to TNeedMorePacket: 0 = refused)
///   helper -> parent  TResultPacket, then the pixels in packets of at most PixelChunkBytes
///
/// The helper starts with TReadyPacket.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qvx::decoderprotocol {

enum TPacketType : uint32_t {
    ptReady = 0x51565201,
    ptRequest,
    ptNote,
    ptNeedMore,
    ptGrant,
    ptResult,
};

/// Outcome in TResultPacket.
enum TResultStatus : int32_t {
    rsDecoded = 0,
    rsNotDecoded = 1,
    rsOutOfMemory = 2, ///< an allocation failed; the helper exits after saying so
    rsTooBig = 3,      ///< the decode needs more than the whole budget
};

struct TReadyPacket {
    uint32_t Type = ptReady;
    uint32_t Confined = 0; ///< 1 when the seccomp filter is in place
    int64_t AddressSpace = 0;
};

enum TRequestFlags : uint32_t {
    rfExifUpright = 1, ///< Compare, Display, Reduced: the picture upright by its EXIF orientation
    rfQuick = 2,       ///< Compare: a quick scan's bitmap
};

struct TRequestPacket {
    uint32_t Type = ptRequest;
    uint32_t Kind = 0;
    int32_t Mode = 1;
    int32_t ResampleX = 0;
    int32_t ResampleY = 0;
    int32_t Resampler = 0;
    int32_t BoxWidth = 0;
    int32_t BoxHeight = 0;
    int64_t Grant = 0; ///< bytes the decode may use without asking
    uint32_t NameBytes = 0;
    uint32_t Flags = 0;    ///< rfExifUpright
    int32_t MaxSide = 0;   ///< Reduced: the longest side at most
    uint32_t Reserved = 0; ///< keeps the packet free of padding
    // followed by NameBytes bytes of the native path
};

struct TNotePacket {
    uint32_t Type = ptNote;
    uint32_t Reserved = 0;
    int64_t Bytes = 0;
};

struct TNeedMorePacket {
    uint32_t Type = ptNeedMore;
    uint32_t Reserved = 0;
    int64_t Bytes = 0;
};

struct TGrantPacket {
    uint32_t Type = ptGrant;
    uint32_t Reserved = 0;
    int64_t Bytes = 0;
};

struct TResultPacket {
    uint32_t Type = ptResult;
    int32_t Status = rsNotDecoded;
    int32_t OriginalWidth = 0;
    int32_t OriginalHeight = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Left = 0;
    int32_t Top = 0;
};

inline constexpr size_t PixelChunkBytes = 64 * 1024;
inline constexpr size_t MaxNameBytes = 8192;
inline constexpr size_t MaxPacketBytes = sizeof(TRequestPacket) + MaxNameBytes;

/// One packet, optionally with a descriptor; false when the peer is gone.
bool SendPacket(int socket, const void* data, size_t size, int passFd = -1);
/// One packet into buffer; its size, 0 when the peer closed, -1 on error. A descriptor that
/// came with it lands in *receivedFd (else -1), when receivedFd is given; otherwise it is
/// closed.
ssize_t ReceivePacket(int socket, void* buffer, size_t capacity, int* receivedFd = nullptr);
/// Bulk bytes in packets of at most PixelChunkBytes.
bool SendBulk(int socket, const void* data, size_t size);
/// ready, when given, is asked before each packet and waits until one can be read; false from
/// it gives up.
bool ReceiveBulk(int socket, void* data, size_t size, const std::function<bool()>& ready = {});

} // namespace qvx::decoderprotocol
