/*
 * Finds identifiers of fixed shapes one block at a time, some accepted wherever they stand and
 * others only after a label. scan_block first tries the passport number split over two blocks,
 * then the kinds that need no label, then the labelled ones, and it reads the previous block's
 * text when a code opens its own block. The kinds are scanned one after another, so findings can
 * leave a block out of text order, and finish sorts them once at the end.
 */
#include "core/detection/regex_detectors/legal_identifier_detector.h"

#include <array>

namespace quorvel {
namespace {

struct Patterns {
  // Reported wherever they occur.
  Regex hk_identity_card{R"(\b[A-Z]\d{6}\(\d\))"};
  Regex hk_solicitor_reference{R"(\bHK-SOL-\d{4}-[A-Z0-9][A-Z0-9-]{2,}\b)"};
  // At least nine characters must follow "/CONTRACT/", so a short suffix such as "/CONTRACT/A1" is
  // not taken.
  Regex contract_reference{R"(\b[A-Z]{2,6}-[A-Z]{2}/CONTRACT/[A-Z0-9][A-Z0-9/-]{8,}\b)"};
  Regex business_registration{R"(\bBRN\s*:\s*(?P<number>\d{8})\b)", Regex::kCaseless};
  // Reported after a label (same block, or the end of the previous one when the code
  // starts its block); in this order.
  std::array<Regex, 4> labelled{
      Regex{R"(\b[A-Z]{2}/[A-Z]{2}/\d{4}/\d{4,6}\b)"},         // matter reference
      Regex{R"(\b[A-Z]{2,6}-CLI-\d{4,8}-[A-Z]{2,6}\b)"},       // client account
      Regex{R"(\bSR-\d{4}-\d{4}-[A-Z]{2,6}\b)"},               // service request
      Regex{R"(\b[A-Z]{3,}-\d{3,6}-[A-Z]{2,6}/\d{4}\b)"},      // contract code
  };
  Regex label{
      R"((?:ref\.?|reference|matter\s+file|client\s+account\s+no\.?|service\s+request\s+no\.?|cancellation\s+of|)"
      R"(copy\s+of\s+agreement\s+no\.?|agreement\s+no\.?|contract\s+no\.?)\s*$)",
      Regex::kCaseless};
  // A passport number split over two blocks: "Passport No. HK-" | "AB12-CD34-E ...".
  Regex passport_label{R"(Passport\s+No\.\s*[A-Z]{2,5}-?\s*$)", Regex::kCaseless};
  Regex passport_tail{R"(^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z]\b)"};
};

const Patterns& pattern_set() {
  static const Patterns p;
  return p;
}

constexpr int kLeftWindow = 48;
constexpr int kPreviousWindow = 64;
constexpr int kMaxStartForPreviousLabel = 2;
constexpr std::u32string_view kStripped = U" \t\n\r.,;:|()";

bool ends_in_label(std::string_view text, int window) {
  // The window is cut first and stripped second, so "Matter File: " becomes "Matter File", which
  // the label's $ can meet; a colon left in place would block the match.
  return pattern_set().label.search(patterns::strip_chars(patterns::last_code_points(text, window), kStripped))
      .has_value();
}

}  // namespace

LegalIdentifierDetector::LegalIdentifierDetector() : PatternDetector("legal_identifier", TokenType::NUMBER) {}

void LegalIdentifierDetector::finish(std::vector<Entity>& out) const { patterns::sort_unique_by_span(out); }

void LegalIdentifierDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const Patterns& p = pattern_set();
  const std::string_view text = block.text();
  // Prefilters: each kind needs a literal ("port" of the caseless passport label, "(" of the
  // identity card, ...); a block without it cannot match that kind.
  if (patterns::contains_ascii_ci(block.previous_text(), "port") && p.passport_label.search(block.previous_text())) {
    // Tried ahead of the digit check below because the tail may be letters alone, as in
    // "ABCD-EFGH-J". Only the part that stands in this block is reported.
    if (auto m = p.passport_tail.search(text)) emit(block, m->start(), m->end(), out);
  }
  if (block.digits().longest_run == 0) return;  // every other kind holds digits
  const bool has_slash = text.find('/') != std::string_view::npos;
  const bool has_hyphen = text.find('-') != std::string_view::npos;
  const std::pair<const Regex*, bool> direct_kinds[] = {
      {&p.hk_identity_card, text.find('(') != std::string_view::npos},
      {&p.hk_solicitor_reference, text.find("HK-SOL-") != std::string_view::npos},
      {&p.contract_reference, text.find("/CONTRACT/") != std::string_view::npos},
  };
  for (const auto& [kind, possible] : direct_kinds) {
    if (!possible) continue;
    for (const auto& m : patterns::find_all(block, *kind)) emit(block, m.start(), m.end(), out);
  }
  if (patterns::contains_ascii_ci(text, "brn")) {
    for (const auto& m : patterns::find_all(block, p.business_registration)) {
      // Only the digits are reported: "BRN: 12345678" at the start of a block yields bytes 5 to
      // 13, without the prefix.
      if (auto number = m.span("number")) emit(block, number->start, number->end, out);
    }
  }
  std::optional<bool> previous_ends_in_label;
  // Entries pair by index with Patterns::labelled, so the two lists must change together.
  const bool labelled_possible[] = {has_slash, text.find("-CLI-") != std::string_view::npos,
                                    text.find("SR-") != std::string_view::npos, has_slash && has_hyphen};
  for (std::size_t k = 0; k < p.labelled.size(); ++k) {
    if (!labelled_possible[k]) continue;
    const Regex& kind = p.labelled[k];
    for (const auto& m : patterns::find_all(block, kind)) {
      bool ok = ends_in_label(text.substr(0, m.start()), kLeftWindow);
      // A code that starts at code point 0, 1 or 2, for instance after an opening bracket, may
      // take its label from the block before. That answer is the same for every such code in the
      // block, so it is worked out once at most.
      if (!ok && block.cp(m.start()) <= kMaxStartForPreviousLabel) {
        if (!previous_ends_in_label) previous_ends_in_label = ends_in_label(block.previous_text(), kPreviousWindow);
        ok = *previous_ends_in_label;
      }
      if (ok) emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
