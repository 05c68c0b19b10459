// Fuzz target: any bytes as a file for the EXIF reader, and the same bytes as a list of tags
// for the row builder, so that its value texts meet values no Exiv2 block would carry.

#include "picture/exif/exifreader.h"
#include "picture/exif/exifrows.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

qvx::TExifData TagsFrom(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    qvx::TExifData exif;
    exif.Found = true;
    exif.ByteOrder = in.ConsumeBool() ? qvx::TExifByteOrder::Motorola : qvx::TExifByteOrder::Intel;
    for (auto& s : exif.Sections) {
        const uint8_t flags = in.ConsumeIntegral<uint8_t>();
        s.TagCount = flags & 1;
        s.BadOffset = flags & 2;
        s.BadTagCount = flags & 4;
        s.BadTagHeader = flags & 8;
        s.BadImageOffset = flags & 16;
    }
    while (in.remaining_bytes() > 0) {
        const auto section = qvx::TExifSection(in.ConsumeIntegralInRange<uint8_t>(0, 4));
        qvx::TExifValue value;
        const uint16_t tag = in.ConsumeIntegral<uint16_t>();
        value.Type = in.ConsumeIntegralInRange<uint16_t>(1, 12);
        value.Order = exif.ByteOrder;
        const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
        value.Data.assign(bytes.begin(), bytes.end());
        value.Count = uint32_t(value.Data.size());
        exif.Tags.emplace(qvx::TExifData::Key(section, tag), std::move(value));
    }
    return exif;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvx::TExifData read = qvx::ReadExif(data, size);
    (void)qvx::ContentInformationRows(read);
    (void)qvx::ExifDateTimeOf(read);

    const qvx::TExifData made = TagsFrom(data, size);
    (void)qvx::ContentInformationRows(made);
    (void)qvx::ExifDateTimeOf(made);
    return 0;
}
