// A matter's own lists: terms masked wherever they stand ("Project Falcon", a witness's
// nickname) and terms never masked (the firm's name, the court). Read from terms files (one
// term a line: "Falcon", "Person<TAB>Big Tony", "re:FAL-\d{4}"), kept by the session, and
// applied to every document after detection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/models.h"
#include "core/text/regex.h"

namespace quorvel::manual_mask {

// A terms file that cannot be read, is not UTF-8 or holds a bad line: the message names the
// file and the line ("terms.txt:3: invalid pattern ...").
class TermsError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

inline constexpr const char* kMaskTermDetector = "mask_term";

// The terms of a file's content; `name` labels errors. Blank lines are skipped; a term is
// trimmed; "TYPE<TAB>" before it picks its token type (a label or member name: Person,
// Company, ADDRESS, Custom, ...), Custom by default; "re:" makes it a pattern, checked here.
std::vector<MatterTerm> parse_terms(std::string_view content, const std::string& name);
// One term as the page gives it: `type` a label or member name ("" for Custom), `text` a
// term or "re:PATTERN", both trimmed. Throws TermsError without a location ("empty term",
// "invalid pattern: ...", "unknown token type 'X'").
MatterTerm parse_term(std::string_view type, std::string_view text);
std::vector<MatterTerm> read_terms_file(const std::filesystem::path& path);

// The lists compiled once for a run.
class CompiledTerms {
 public:
  CompiledTerms(const std::vector<MatterTerm>& mask, const std::vector<MatterTerm>& keep);
  bool empty() const { return mask_.empty() && keep_.empty(); }

  // A finding of its type (detector "mask_term") for every occurrence of a mask term.
  std::vector<Entity> mask_occurrences(const std::vector<TextBlock>& blocks) const;
  // Drops every finding that lies inside an occurrence of a keep term, a mask term's too: a
  // mask term wins only where it is longer and so holds the keep term.
  void drop_kept(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) const;

 private:
  struct Matcher {
    TokenType type;
    Regex regex;
  };
  std::vector<Matcher> mask_, keep_;
};

}  // namespace quorvel::manual_mask
