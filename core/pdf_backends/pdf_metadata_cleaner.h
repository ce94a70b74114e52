// The MuPDF metadata cleaner of the mupdf backend.
#pragma once

#include <filesystem>

#include "core/metadata/metadata_cleaner.h"

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;

namespace quorvel {

// Clears document information and XMP metadata; per page replaces Redact annotations by ones
// without overlay text and applies them, deletes filled form widgets, every other annotation
// and every link; empties the outline. MuPDF errors are thrown (fz_throw): call it inside
// pdf::mu_guard.
void clean_pdf_document(fz_context* ctx, pdf_document* doc);

class PdfMetadataCleaner : public MetadataCleaner {
 public:
  // Rewrites the file in place through "{name}.metadata-cleaned.tmp". Throws WriteError.
  void clean(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
