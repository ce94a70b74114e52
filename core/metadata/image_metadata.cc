/*
 * Removes descriptive records from JPEG and PNG data without decoding the picture.
 * strip_image_metadata picks the format by the leading bytes, and strip_jpeg or strip_png then
 * walks the segments or chunks, building a second copy that omits the metadata. That copy is
 * returned only when something was left out; in other cases `bytes` stays empty and the caller
 * goes on with its own input. A structure that cannot be followed to its end marker gives
 * kMalformed, even if metadata was already found.
 */
#include "core/metadata/image_metadata.h"

#include <array>
#include <cstdint>

namespace quorvel {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Reads a big-endian number: 00 00 01 02 is 258. The casts through unsigned char stop bytes from
// 0x80 up being sign-extended; the caller makes sure that four bytes are there.
std::uint32_t be32(std::string_view s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// An APPn or COM segment that only describes the image.
bool jpeg_metadata_segment(unsigned char marker, std::string_view payload) {
  if (marker == 0xFE) return true;                 // COM
  if (marker < 0xE0 || marker > 0xEF) return false;  // not APPn
  if (marker == 0xE0) return false;                // JFIF / JFXX
  if (marker == 0xEE) return false;                // Adobe: colour transform
  // The explicit 12 includes the closing NUL of the identifier. Without it the view would end
  // after 11 characters and no profile would compare equal, so all would be dropped.
  if (marker == 0xE2) return payload.substr(0, 12) != std::string_view("ICC_PROFILE\0", 12);
  return true;  // APP1 EXIF/XMP, APP13 IPTC, the other vendors' records
}

// Expects the two SOI bytes to have been checked by the caller. Each turn of the loop starts at a
// marker.
StrippedImage strip_jpeg(std::string_view in) {
  StrippedImage out;
  std::string kept(in.substr(0, 2));  // SOI
  std::size_t pos = 2;
  bool removed = false;
  while (true) {
    // Markers may be padded with 0xFF fill bytes.
    if (pos >= in.size() || static_cast<unsigned char>(in[pos]) != 0xFF) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    // Remembers the first 0xFF, so fill bytes are kept or dropped together with their segment.
    std::size_t marker_at = pos;
    while (pos < in.size() && static_cast<unsigned char>(in[pos]) == 0xFF) ++pos;
    if (pos >= in.size()) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    const unsigned char marker = static_cast<unsigned char>(in[pos]);
    ++pos;
    if (marker == 0xD9) {  // EOI: what phones append after it (more pictures, their EXIF) goes
      kept.append(in.substr(marker_at, pos - marker_at));
      if (pos < in.size()) removed = true;
      break;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // no length
      kept.append(in.substr(marker_at, pos - marker_at));
      continue;
    }
    if (pos + 2 > in.size()) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    // The length counts its own two bytes but not the marker: 00 10 means 16, hence 14 bytes of
    // payload. A value below 2 would make length - 2 wrap around.
    const std::size_t length = (static_cast<unsigned char>(in[pos]) << 8) | static_cast<unsigned char>(in[pos + 1]);
    if (length < 2 || pos + length > in.size()) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    const std::string_view payload = in.substr(pos + 2, length - 2);
    if (jpeg_metadata_segment(marker, payload)) {
      removed = true;
    } else {
      kept.append(in.substr(marker_at, pos + length - marker_at));
    }
    pos += length;
    if (marker == 0xDA) {
      // Entropy-coded data up to the next marker that is neither a stuffed 0xFF nor a restart.
      const std::size_t data_start = pos;
      // FF 00 and FF D0 to FF D7 belong to the scan, and FF C4 ends it. For FF FF D9 the loop
      // steps on to the second FF, which then starts the marker. The outer loop resumes there, so
      // segments between the scans of a progressive file are examined too.
      while (pos + 1 < in.size()) {
        const unsigned char next = static_cast<unsigned char>(in[pos + 1]);
        if (static_cast<unsigned char>(in[pos]) == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7) &&
            next != 0xFF)
          break;
        ++pos;
      }
      if (pos + 1 >= in.size()) {
        out.result = ImageMetadataResult::kMalformed;
        return out;
      }
      kept.append(in.substr(data_start, pos - data_start));
    }
  }
  out.result = removed ? ImageMetadataResult::kStripped : ImageMetadataResult::kUnchanged;
  if (removed) out.bytes = std::move(kept);
  return out;
}

StrippedImage strip_png(std::string_view in) {
  StrippedImage out;
  std::string kept(kPngSignature);
  std::size_t pos = kPngSignature.size();
  bool removed = false, ended = false;
  while (pos < in.size()) {
    // A chunk has at least 12 bytes: length, type and checksum, four each.
    if (pos + 12 > in.size()) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    const std::uint32_t length = be32(in, pos);
    // Subtracting instead of adding avoids overflow, and the check above keeps the difference from
    // going below zero. With 100 bytes and pos 33, up to 55 data bytes fit.
    if (length > in.size() - pos - 12) {
      out.result = ImageMetadataResult::kMalformed;
      return out;
    }
    const std::string_view type = in.substr(pos + 4, 4);
    const std::size_t chunk = 12 + static_cast<std::size_t>(length);
    if (type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "eXIf" || type == "tIME") {
      removed = true;
    } else {
      // The checksum covers only the chunk's own type and data, so it stays valid when neighbours
      // are dropped.
      kept.append(in.substr(pos, chunk));
    }
    pos += chunk;
    if (type == "IEND") {
      ended = true;
      kept.append(in.substr(pos));  // anything after the end is copied, as a viewer ignores it
      break;
    }
  }
  if (!ended) {
    out.result = ImageMetadataResult::kMalformed;
    return out;
  }
  out.result = removed ? ImageMetadataResult::kStripped : ImageMetadataResult::kUnchanged;
  if (removed) out.bytes = std::move(kept);
  return out;
}

}  // namespace

StrippedImage strip_image_metadata(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
    return strip_jpeg(bytes);
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return strip_png(bytes);
  return {};
}

}  // namespace quorvel
