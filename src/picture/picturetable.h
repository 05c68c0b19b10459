#pragma once
/// The picture table of a search: one TCVObject per file-list entry, same index.
///
/// Load threads store each entry once, as a whole, under the load lock; the compare stage
/// reads it without a lock once every load thread has ended; the main thread frees it.

#include <cstddef>
#include <vector>

#include "picture/cvtypes.h"

namespace qvx {

using TPictureObjects = std::vector<TCVObject>;

/// Frees what table holds and gives it count all-zero entries (start of the load stage).
void ResetPictureObjects(TPictureObjects& table, size_t count);

/// Frees every entry, from index 0 up, and empties the table.
void FreePictureObjects(TPictureObjects& table);

/// Frees one entry's image object; entries no load thread stored (all zero) are skipped and
/// failures are ignored.
void FreePictureObject(TCVObject pictureObject);

} // namespace qvx
