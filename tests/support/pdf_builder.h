// Small hand-written PDF files for tests: objects are numbered in order of addition and the
// cross-reference table is computed, so the files are valid (unless a test breaks them).
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::testing {

class PdfBuilder {
 public:
  // Adds an object body ("<< ... >>", "[...]", ...) and returns its number.
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  // Reserves a number to fill later with set().
  int reserve() { return add("null"); }
  void set(int number, std::string body) { objects_[static_cast<std::size_t>(number - 1)] = std::move(body); }
  int add_stream(const std::string& data, const std::string& extra_dict = "") {
    return add("<< /Length " + std::to_string(data.size()) + " " + extra_dict + " >>\nstream\n" + data +
               "\nendstream");
  }
  int add_flate_stream(const std::string& data, const std::string& extra_dict = "") {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return add_stream(out, "/Filter /FlateDecode " + extra_dict);
  }
  void set_trailer_extra(std::string extra) { trailer_extra_ = std::move(extra); }

  std::string build(int root) const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) + " 0 R " +
           trailer_extra_ + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
  std::string trailer_extra_;
};

struct PageSpec {
  std::string content;                 // content stream with /F1 = Helvetica
  std::string media_box = "[0 0 612 792]";
  std::string extra;                   // extra page dictionary entries
};

// A document of Helvetica text pages; `catalog_extra` goes into the catalog, `info` (a
// dictionary body) becomes the document information.
inline std::string text_pdf(const std::vector<PageSpec>& pages, const std::string& catalog_extra = "",
                            const std::string& info = "") {
  PdfBuilder b;
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int tree = b.reserve();
  std::string kids;
  for (const auto& page : pages) {
    const int content = b.add_flate_stream(page.content);
    const int p = b.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox " + page.media_box +
                        " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " +
                        std::to_string(content) + " 0 R " + page.extra + " >>");
    kids += std::to_string(p) + " 0 R ";
  }
  b.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  const int root = b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R " + catalog_extra + " >>");
  if (!info.empty()) b.set_trailer_extra("/Info " + std::to_string(b.add(info)) + " 0 R");
  return b.build(root);
}

// One line of Helvetica text at (x, y) in user space.
inline std::string text_line(double x, double y, const std::string& text, double size = 12) {
  char head[96];
  std::snprintf(head, sizeof head, "BT /F1 %.2f Tf %.2f %.2f Td (", size, x, y);
  return std::string(head) + text + ") Tj ET\n";
}

}  // namespace quorvel::testing
