/*
 * Plans how the XMP metadata of a picture about to be trashed is carried into the sidecar of the
 * group member that is kept. XmpSidecarOf picks a picture's sidecar among the companions the
 * finder reports. PlanSidecarMerge reads the trashed picture's sidecar, or asks the worker for its
 * embedded packet. It then finds or names the kept sidecar and lets the worker's Merge produce the
 * new text. The result is only a plan holding a status, a message and the rewrite with its before
 * and after bytes; nothing is written here.
 */
#include "results/sidecarmerge.h"

#include "picture/decoding/decoderpool.h"
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qvx {

namespace {

// Only 'A' to 'Z' are folded; every other byte, UTF-8 included, must match exactly, so "IMG.XMP"
// equals "img.xmp" but "É" and "é" differ.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Cuts the extension std::filesystem sees: "IMG.JPG" gives "IMG", "a.tar.gz" gives "a.tar", and a
// name without an extension comes back whole.
std::string StemOf(const std::string& name) {
    return name.substr(0, name.size() - std::filesystem::path(name).extension().native().size());
}

} // namespace

TXmpWorker HelperXmpWorker(TDecoderPool& pool) {
    TXmpWorker worker;
    // Both callables hold pool by reference, so the returned worker must not be called after the
    // pool is gone.
    worker.Merge = [&pool](const std::string& source, const std::string& target) {
        return MergeXmpInHelper(source, target, pool);
    };
    worker.Embedded = [&pool](const std::string& picture) {
        return EmbeddedXmpInHelper(picture, pool);
    };
    return worker;
}

std::string XmpSidecarOf(const std::string& picture, TCompanionFinder& finder) {
    const std::string name = LastPathComponent(picture);
    std::string stemForm;
    // The exact PICTURE.EXT.xmp form returns at once wherever it appears in the list; the stem
    // form only records its first match as the fallback. For IMG.JPG with companions IMG.xmp and
    // img.jpg.XMP, the result is img.jpg.XMP.
    for (const TCompanion& c : finder.CompanionsOf(picture)) {
        const std::string cName = LastPathComponent(c.Path);
        if (SameIgnoringAsciiCase(cName, name + ".xmp"))
            return c.Path;
        if (stemForm.empty() && SameIgnoringAsciiCase(cName, StemOf(name) + ".xmp"))
            stemForm = c.Path;
    }
    return stemForm;
}

TSidecarMerge PlanSidecarMerge(const std::string& trashed, const std::string& kept,
                               TCompanionFinder& finder, const TXmpWorker& worker) {
    TSidecarMerge plan;
    // Sets status and message on plan and returns a copy, so each failure path ends in a single
    // return.
    const auto failed = [&plan](TSidecarMerge::TStatus status, const QString& message) {
        plan.Status = status;
        plan.Message = message;
        return plan;
    };
    std::string source;
    const std::string sourcePath = XmpSidecarOf(trashed, finder);
    if (!sourcePath.empty()) {
        // A sidecar that exists but cannot be read fails the plan rather than falling back to the
        // embedded packet.
        if (!ReadAllBytes(sourcePath, source, MaxXmpBytes))
            return failed(
                TSidecarMerge::Failed,
                QStringLiteral("The sidecar %1 cannot be read.").arg(PathForPeople(sourcePath)));
    } else if (worker.Embedded) {
        source = worker.Embedded(trashed);
    }
    // With no sidecar and no embedded packet (or no Embedded callable), the status stays Nothing
    // and the rewrite stays empty.
    if (source.empty())
        return plan; // nothing to keep

    TSidecarRewrite& rewrite = plan.Rewrite;
    rewrite.Path = XmpSidecarOf(kept, finder);
    if (rewrite.Path.empty()) {
        // Made in the form of the copy's own sidecar; PICTURE.EXT.xmp when it had none, the
        // one form no other file beside the kept picture can claim.
        const bool stemForm =
            !sourcePath.empty() && !SameIgnoringAsciiCase(LastPathComponent(sourcePath),
                                                          LastPathComponent(trashed) + ".xmp");
        // For example, a trashed IMG_2.JPG whose sidecar is IMG_2.xmp, with kept IMG.JPG, gives
        // FOLDER/IMG.xmp. A trashed picture with IMG_2.JPG.xmp or only an embedded packet gives
        // IMG.JPG.xmp.
        rewrite.Path = stemForm
                           ? ParentFolder(kept) + "/" + StemOf(LastPathComponent(kept)) + ".xmp"
                           : kept + ".xmp";
        rewrite.Created = true;
        // A file already at the path of the new sidecar stops the plan, so the rewrite never
        // replaces it.
        if (FileExists(rewrite.Path))
            return failed(TSidecarMerge::Failed,
                          QStringLiteral("%1 is in the way of the kept picture's sidecar.")
                              .arg(PathForPeople(rewrite.Path)));
    } else if (!ReadAllBytes(rewrite.Path, rewrite.Before, MaxXmpBytes)) {
        return failed(
            TSidecarMerge::Failed,
            QStringLiteral("The sidecar %1 cannot be read.").arg(PathForPeople(rewrite.Path)));
    }
    // For a new sidecar Before is still empty, so Merge gets an empty target. Without a Merge
    // callable the status is Failed and the plan ends at the last return.
    const TXmpMergeResult merged = worker.Merge ? worker.Merge(source, rewrite.Before)
                                                : TXmpMergeResult{TXmpMergeStatus::Failed, {}};
    switch (merged.Status) {
    case TXmpMergeStatus::Merged:
        plan.Status = TSidecarMerge::Merge;
        rewrite.After = merged.Sidecar;
        return plan;
    case TXmpMergeStatus::NothingToMerge:
        // The kept sidecar already holds everything. The rewrite is reset, Created included, so
        // nothing is written and the status stays Nothing.
        plan.Rewrite = TSidecarRewrite();
        return plan;
    case TXmpMergeStatus::SourceDamaged:
        // The message names the source that was read: the sidecar when one was found, otherwise
        // the picture the embedded packet came from.
        return failed(TSidecarMerge::Damaged,
                      sourcePath.empty()
                          ? QStringLiteral("The XMP metadata inside %1 cannot be read.")
                                .arg(PathForPeople(trashed))
                          : QStringLiteral("The sidecar %1 cannot be read: it is damaged.")
                                .arg(PathForPeople(sourcePath)));
    case TXmpMergeStatus::TargetDamaged:
        return failed(TSidecarMerge::Damaged,
                      QStringLiteral("The sidecar %1 cannot be read: it is damaged.")
                          .arg(PathForPeople(rewrite.Path)));
    case TXmpMergeStatus::Failed:
        break;
    }
    return failed(TSidecarMerge::Failed,
                  QStringLiteral("The ratings and labels of %1 could not be merged.")
                      .arg(PathForPeople(trashed)));
}

} // namespace qvx
