#include "picture/picturetable.h"

#include "picture/cvfunctions.h"

namespace qvx {

void ResetPictureObjects(TPictureObjects& table, size_t count) {
    FreePictureObjects(table);
    table.assign(count, TCVObject{});
}

void FreePictureObjects(TPictureObjects& table) {
    for (const TCVObject& entry : table)
        FreePictureObject(entry);
    table.clear();
    table.shrink_to_fit();
}

void FreePictureObject(TCVObject pictureObject) {
    // The image object alone decides: an entry with one but no file name must not leak it.
    if (pictureObject.ImageObject)
        CVFreeImageObject(pictureObject);
}

} // namespace qvx
