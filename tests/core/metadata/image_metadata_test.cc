// Image metadata: every record a camera or editor writes about a picture is dropped, every
// byte of the picture itself is kept, and a damaged file is left alone.
#include "core/metadata/image_metadata.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "core/metadata/ooxml_cleaner.h"
#include "core/pdf_backends/mupdf_support.h"
#include "tests/support/zip_builder.h"

namespace quorvel {
namespace {

// Reads the whole file in binary. A file that can't be opened gives an empty string and no error,
// which is why the JPEG test checks the size before it goes on.
std::string fixture(const char* name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/images/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one JPEG segment: 0xFF, the marker, a big-endian length and the payload. The length
// counts its own two bytes but not the marker, so the 26 bytes of "taken at 10 Downing Street"
// give 28, written 00 1C. The field has 16 bits, so a payload may have at most 65533 bytes.
std::string segment(unsigned char marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

// A JPEG with metadata records put right after its start marker, and a second picture after
// its end (as phones append one).
std::string with_jpeg_metadata(const std::string& jpeg, const std::string& kept_segments = "") {
  // The identifiers of the three records are built with explicit lengths (6, 29 and 14) that count
  // their trailing NUL bytes; without a length the string would end before the first NUL.
  const std::string exif = std::string("Exif\0\0", 6) + "MM\0*\0\0\0\x08" + "Artist: Margaret Thatcher";
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<dc:creator>Margaret Thatcher</dc:creator>";
  const std::string iptc = std::string("Photoshop 3.0\0", 14) + "8BIM By-line: Margaret Thatcher";
  // The first two bytes are the start marker, which must stay in front, so the records go between
  // it and the rest. A kept segment sits among dropped ones, to show that stripping goes on after
  // it.
  return jpeg.substr(0, 2) + segment(0xE1, exif) + kept_segments + segment(0xE1, xmp) + segment(0xED, iptc) +
         segment(0xFE, "taken at 10 Downing Street") + jpeg.substr(2) + "\xFF\xD8\xFF\xE1 appended Thatcher";
}

// The decoded pixels, through MuPDF.
std::string pixels(const std::string& image) {
  pdf::MupdfContext context;
  fz_context* ctx = context.get();
  std::string out;
  pdf::mu_guard(ctx, [&] {
    // The buffer gets its own copy of the bytes, so it doesn't depend on how long the string
    // lives.
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(image.data()), image.size());
    fz_image* img = fz_new_image_from_buffer(ctx, buf);
    fz_pixmap* pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
    // The samples belong to the pixmap, so they are copied out before it is dropped. Stride times
    // height covers every row; width and height themselves are not part of the result.
    out.assign(reinterpret_cast<const char*>(fz_pixmap_samples(ctx, pix)),
               static_cast<std::size_t>(fz_pixmap_stride(ctx, pix)) * fz_pixmap_height(ctx, pix));
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, img);
    fz_drop_buffer(ctx, buf);
  });
  return out;
}

TEST(ImageMetadata, JpegRecordsGoAndThePictureStaysByteForByte) {
  for (const char* name : {"photo.jpg", "photo_progressive.jpg"}) {
    SCOPED_TRACE(name);
    const std::string clean = fixture(name);
    ASSERT_GT(clean.size(), 100u);
    // A picture without records must be told apart from one that was stripped, so the fixture has
    // to be free of metadata for the later comparisons to mean anything.
    EXPECT_EQ(strip_image_metadata(clean).result, ImageMetadataResult::kUnchanged);

    const std::string tagged = with_jpeg_metadata(clean);
    const StrippedImage stripped = strip_image_metadata(tagged);
    ASSERT_EQ(stripped.result, ImageMetadataResult::kStripped);
    // Equality with the clean file also proves that the second picture after the end is cut off,
    // not just the records at the front.
    EXPECT_EQ(stripped.bytes, clean);
    EXPECT_EQ(stripped.bytes.find("Thatcher"), std::string::npos);
    EXPECT_EQ(pixels(stripped.bytes), pixels(tagged));

    // An ICC profile is how the colours are read: it stays.
    const std::string icc = segment(0xE2, std::string("ICC_PROFILE\0", 12) + "\x01\x01profile");
    // The profile is put between the Exif and XMP records, and must end up alone right after the
    // start marker, byte for byte.
    const StrippedImage with_icc = strip_image_metadata(with_jpeg_metadata(clean, icc));
    ASSERT_EQ(with_icc.result, ImageMetadataResult::kStripped);
    EXPECT_EQ(with_icc.bytes, clean.substr(0, 2) + icc + clean.substr(2));
  }
}

// Builds one PNG chunk: length, type, data, CRC. The length is big-endian and counts the data
// alone, so the 24 bytes of the Author text give 00 00 00 18.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((data.size() >> shift) & 0xFF);
  out += type + data;
  // The CRC covers type and data but not the length. Passing the first result into the second call
  // gives the same value as one run over both joined together.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xFF);
  return out;
}

TEST(ImageMetadata, PngTextAndExifChunksGo) {
  // A PNG as MuPDF writes it, then text, EXIF and time chunks before its end.
  std::string clean;
  {
    pdf::MupdfContext context;
    fz_context* ctx = context.get();
    pdf::mu_guard(ctx, [&] {
      fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 6, 4, nullptr, 0);
      fz_clear_pixmap_with_value(ctx, pix, 0x80);
      fz_buffer* png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
      unsigned char* data = nullptr;
      // The storage call hands out a pointer into the buffer's own memory, so the bytes are copied
      // before the buffer is dropped.
      const size_t len = fz_buffer_storage(ctx, png, &data);
      clean.assign(reinterpret_cast<const char*>(data), len);
      fz_drop_buffer(ctx, png);
      fz_drop_pixmap(ctx, pix);
    });
  }
  EXPECT_EQ(strip_image_metadata(clean).result, ImageMetadataResult::kUnchanged);
  // The closing IEND chunk has no data and so takes 12 bytes: 4 for the length, 4 for the type and
  // 4 for the CRC. Cutting there puts the new chunks just before it.
  const std::size_t iend = clean.size() - 12;
  const std::string tagged = clean.substr(0, iend) + png_chunk("tEXt", std::string("Author\0Margaret Thatcher", 24)) +
                             png_chunk("iTXt", std::string("Comment\0\0\0\0\0Downing Street", 26)) +
                             png_chunk("eXIf", "MM\0*Thatcher") + png_chunk("tIME", "\x07\xe8\x03\x05\x0a\x00\x00") +
                             clean.substr(iend);
  const StrippedImage stripped = strip_image_metadata(tagged);
  ASSERT_EQ(stripped.result, ImageMetadataResult::kStripped);
  EXPECT_EQ(stripped.bytes, clean);
  EXPECT_EQ(pixels(stripped.bytes), pixels(tagged));
}

TEST(ImageMetadata, DamagedOrOtherFilesAreLeftAlone) {
  const std::string jpeg = with_jpeg_metadata(fixture("photo.jpg"));
  // This is the 8-byte signature and one IHDR chunk of 25 bytes, 33 in all. Cutting it to 20 bytes
  // below ends 4 bytes into the chunk's data.
  const std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", std::string(13, '\0'));
  struct Case {
    std::string bytes;
    ImageMetadataResult result;
  } cases[] = {
      {jpeg.substr(0, 40), ImageMetadataResult::kMalformed},           // cut inside a record
      {"\xFF\xD8\xFF\xE1\x00\x01", ImageMetadataResult::kMalformed},    // a length below 2
      {"\xFF\xD8\xFF\xE1\xFF\xFF" + std::string(10, 'x'), ImageMetadataResult::kMalformed},  // past the end
      {png, ImageMetadataResult::kMalformed},                            // no IEND
      {png.substr(0, 20), ImageMetadataResult::kMalformed},
      {"GIF89a....", ImageMetadataResult::kNotAnImage},
      {"", ImageMetadataResult::kNotAnImage},
  };
  for (const auto& c : cases) {
    const StrippedImage s = strip_image_metadata(c.bytes);
    EXPECT_EQ(s.result, c.result) << c.bytes.size();
    // No bytes come back for a file that is damaged or not a picture, so a caller must look at the
    // result before using them and keep its own original.
    EXPECT_TRUE(s.bytes.empty());
  }
}

TEST(ImageMetadata, PicturesOfADocumentLoseTheirRecords) {
  const std::string clean = fixture("photo.jpg");
  ooxml::Package package = ooxml::Package::open_bytes(testing::make_zip({{"[Content_Types].xml", "<Types/>"},
                                                                         {"word/document.xml", "<w:document/>"},
                                                                         {"word/media/image1.jpeg", with_jpeg_metadata(clean)},
                                                                         {"xl/media/image2.jpeg", with_jpeg_metadata(clean)}}));
  // One pass over the open package has to reach the pictures under both word/media and xl/media;
  // the result is read from the package in memory, without saving it.
  clean_ooxml_metadata(package);
  EXPECT_EQ(*package.find("word/media/image1.jpeg"), clean);
  EXPECT_EQ(*package.find("xl/media/image2.jpeg"), clean);
}

}  // namespace
}  // namespace quorvel
