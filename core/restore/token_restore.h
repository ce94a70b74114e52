// Turning tokens back into names: a document that comes back with tokens in it (a reviewer's
// comments, a summary written on the anonymised copy) gets each token of the session
// replaced by its original text. The same parsers and writers as anonymisation do the work:
// the tokens are found like findings of a detector, and each one's "replacement" is its
// first recorded spelling.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/writers/document_writer.h"

namespace quorvel::restore {

// Every "[Label_N]" in the blocks: the session's tokens as entities (detector
// "session_token") mapped to their first spelling, in document order; unknown ones listed.
struct TokenFindings {
  EntityTokenMap replacements;
  std::vector<std::string> unknown;         // distinct, first-seen order
  std::vector<std::string> several_spellings;  // distinct known tokens with more than one spelling
};
TokenFindings find_session_tokens(const std::vector<TextBlock>& blocks, const TokenMapping& mapping);

// "<stem>.restored<suffix>" beside the input, the suffix being the writer's (RTF -> .docx).
std::filesystem::path restored_output_path(const std::filesystem::path& input);

struct RestoreResult {
  std::filesystem::path output;
  std::string format;
  std::size_t restored = 0;        // token occurrences replaced
  std::vector<Warning_> warnings;  // TOKEN_UNKNOWN, TOKEN_SEVERAL_SPELLINGS
};

// Parses `input`, replaces the session's tokens and writes `output` (staged, renamed into
// place, metadata cleaned). QuorvelError-family errors propagate.
RestoreResult restore_document(const std::filesystem::path& input, const std::filesystem::path& output,
                               const TokenMapping& mapping);

}  // namespace quorvel::restore
