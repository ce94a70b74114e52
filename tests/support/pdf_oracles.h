// Independent checks of a written PDF: poppler's pdftotext and pdftoppm, and qpdf's view of
// every object and every decoded stream.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ocr/child_process.h"

namespace quorvel::testing {

inline std::string pdftotext(const std::filesystem::path& pdf) {
  auto r = run_child({"/usr/bin/pdftotext", "-q", pdf.string(), "-"}, "", 60);
  return r.exit_status == 0 ? r.out : "<pdftotext failed: " + r.err + ">";
}

// pdftotext -layout: the non-blank lines of the text, runs of white space made one space
// and trimmed. A word that pdftotext reads as part of another line shows up here.
inline std::vector<std::string> pdftotext_layout_lines(const std::filesystem::path& pdf) {
  auto r = run_child({"/usr/bin/pdftotext", "-q", "-layout", pdf.string(), "-"}, "", 60);
  if (r.exit_status != 0) return {"<pdftotext failed: " + r.err + ">"};
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    if (!joined.empty()) lines.push_back(joined);
  }
  return lines;
}

// A word as pdftotext -bbox places it: points, origin at the top-left of the displayed page.
struct PdfWord {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The words of every page, in pdftotext's order.
inline std::vector<PdfWord> pdftotext_words(const std::filesystem::path& pdf) {
  auto r = run_child({"/usr/bin/pdftotext", "-q", "-bbox", pdf.string(), "-"}, "", 60);
  std::vector<PdfWord> words;
  if (r.exit_status != 0) return words;
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), word); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    words.push_back(PdfWord{m[5].str(), std::atof(m[1].str().c_str()), std::atof(m[2].str().c_str()),
                            std::atof(m[3].str().c_str()), std::atof(m[4].str().c_str())});
  }
  return words;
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
