// Independent checks of a written PDF: poppler's pdftotext and pdftoppm, and qpdf's view of
// every object and every decoded stream.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <string>

#include "core/ocr/child_process.h"

namespace quorvel::testing {

inline std::string pdftotext(const std::filesystem::path& pdf) {
  auto r = run_child({"/usr/bin/pdftotext", "-q", pdf.string(), "-"}, "", 60);
  return r.exit_status == 0 ? r.out : "<pdftotext failed: " + r.err + ">";
}

// True when every page renders.
inline bool pdftoppm_renders(const std::filesystem::path& pdf, const std::filesystem::path& prefix) {
  auto r = run_child({"/usr/bin/pdftoppm", "-r", "20", "-png", pdf.string(), prefix.string()}, "", 60);
  return r.exit_status == 0 && r.err.empty();
}

// Every stream decoded (all filters) and every other object unparsed, concatenated.
inline std::string decoded_objects(const std::filesystem::path& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.string().c_str());
  std::string all;
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    if (obj.isStream()) {
      try {
        auto data = obj.getStreamData(qpdf_dl_all);
        all.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      } catch (...) {
        auto data = obj.getRawStreamData();
        all.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      }
      all += "\n";
      all += obj.getDict().unparse();
    } else {
      all += obj.unparse();
    }
    all += "\n";
  }
  all += q.getTrailer().unparse();
  return all;
}

}  // namespace quorvel::testing
