// Metadata of embedded images: the EXIF, XMP, IPTC and comment records that cameras, phones and
// editors write into JPEG and PNG files (a photographer's name, a camera's serial number, the
// GPS position of a home). Stripping them copies every other byte unchanged, so the pixels are
// the same bytes before and after.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class ImageMetadataResult {
  kNotAnImage,   // neither JPEG nor PNG: left as it is
  kUnchanged,    // an image without such metadata
  kStripped,     // metadata removed
  kMalformed,    // the structure cannot be walked: left as it is
};

struct StrippedImage {
  ImageMetadataResult result = ImageMetadataResult::kNotAnImage;
  std::string bytes;  // the new image when kStripped
};

// JPEG: drops APP1 (EXIF, XMP), APP13 (IPTC), COM and the other application segments that hold
// metadata, and whatever follows the end of the image (phones append further pictures there),
// keeping APP0 (JFIF), APP2 ICC profiles and APP14 (Adobe colour transform), which decoding
// needs; table, frame and scan segments and the scan data are copied byte for byte.
// PNG: drops tEXt, zTXt, iTXt, eXIf and tIME chunks; every other chunk is copied as it was.
StrippedImage strip_image_metadata(std::string_view bytes);

}  // namespace quorvel
