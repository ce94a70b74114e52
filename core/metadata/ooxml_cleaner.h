// Metadata cleaning of written DOCX and XLSX files.
//
// clean_ooxml_metadata(path) rewrites the package in place:
//   - docProps/core.xml: dc:creator, cp:lastModifiedBy, dc:title, dc:subject,
//     dc:description, cp:keywords, dcterms:created, dcterms:modified are emptied (the
//     elements and their attributes stay);
//   - docProps/app.xml: Author, Company, Manager, Template, LastAuthor are emptied, and the
//     HLinks hyperlink cache (which repeats hyperlink targets) is removed;
//   - every "customXml/" member is removed with its content-type overrides and every
//     relationship that points to it;
//   - docProps/custom.xml is removed with its override and root relationship;
//   - the package thumbnail (a picture of the original first page) is removed with its
//     relationship and override;
//   - pivot cache definitions lose refreshedBy (the user who last refreshed them);
//   - every JPEG and PNG under a "media/" folder loses its EXIF, XMP, IPTC and comment records
//     (image_metadata.h); its pixels stay the same bytes.
// The whole file is read before anything is written and the result is written atomically,
// so a failure (PackageError, XmlError, std::system_error) leaves the file as it was.
//
// DocxMetadataCleaner and XlsxMetadataCleaner are the MetadataCleaner objects the pipeline
// uses; both run this cleanup (DOCX produced from RTF uses DocxMetadataCleaner too).
#pragma once

#include <filesystem>

#include "core/metadata/metadata_cleaner.h"
#include "core/ooxml/package.h"

namespace quorvel {

void clean_ooxml_metadata(const std::filesystem::path& path);
// The same cleanup on a package held in memory.
void clean_ooxml_metadata(ooxml::Package& package);

class DocxMetadataCleaner : public MetadataCleaner {
 public:
  void clean(const std::filesystem::path& output_path) const override { clean_ooxml_metadata(output_path); }
};

class XlsxMetadataCleaner : public MetadataCleaner {
 public:
  void clean(const std::filesystem::path& output_path) const override { clean_ooxml_metadata(output_path); }
};

}  // namespace quorvel
