#pragma once
/// Keeping a deleted copy's ratings and labels: before a picture goes to the trash while its
/// group keeps another member, the rating, label, keywords and title of its XMP sidecar (or of
/// the XMP inside it) are carried over into the kept member's sidecar, made beside it when it
/// has none. The picture files themselves are never written. The merge runs in a decoder
/// helper; this side only reads the sidecars and plans the rewrite, which the trash of the unit
/// then writes (and its undo takes back).

#include "picture/decoding/xmprequest.h"
#include "results/companions.h"
#include "results/fileactions.h"

#include <QString>

#include <functional>
#include <string>

namespace qvx {

class TDecoderPool;

/// Where the XMP work is done: a decoder helper, or in tests anything that answers alike.
struct TXmpWorker {
    std::function<TXmpMergeResult(const std::string& source, const std::string& target)> Merge;
    /// The XMP packet inside a picture; empty when none.
    std::function<std::string(const std::string& picture)> Embedded;
};

/// The worker of the decoder helpers of pool.
TXmpWorker HelperXmpWorker(TDecoderPool& pool);

struct TSidecarMerge {
    enum TStatus {
        Nothing, ///< nothing to carry over (no sidecar, no XMP, or the kept one has it all)
        Merge,   ///< Rewrite holds the kept member's new sidecar
        Damaged, ///< a sidecar cannot be parsed; Message names it, nothing is written
        Failed   ///< a sidecar cannot be read, or no helper answered; Message says which
    } Status = Nothing;
    TSidecarRewrite Rewrite;
    QString Message; ///< for people
};

/// The XMP sidecar of picture that carries its metadata: PICTURE.EXT.xmp before PICTURE.xmp
/// (any case); empty when it has none.
std::string XmpSidecarOf(const std::string& picture, TCompanionFinder& finder);

/// Plans carrying trashed's metadata over to kept's sidecar.
TSidecarMerge PlanSidecarMerge(const std::string& trashed, const std::string& kept,
                               TCompanionFinder& finder, const TXmpWorker& worker);

} // namespace qvx
