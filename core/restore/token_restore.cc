/*
 * Puts the original texts back in place of the tokens in an anonymised document. restore_document
 * parses the file with the pipeline's own handlers, find_session_tokens pairs each known token
 * with its text, and the format's writer then applies those pairs as replacements, just as it
 * applies tokens when masking. The session mapping is only read. Unknown tokens and tokens with
 * several spellings are gathered on the way and end up as warnings.
 */
#include "core/restore/token_restore.h"

#include <algorithm>
#include <unordered_set>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/format_detection.h"
#include "core/pipeline.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"
#include "core/writers/writer_factory.h"

namespace quorvel::restore {
namespace fs = std::filesystem;

namespace {

// Group 1 is the label. The number may not start with zero, so "[Person_10]" matches and
// "[Person_01]" stays plain text.
const Regex& token_regex() {
  // The token text the token manager issues: "[" + label + "_" + n + "]".
  static const Regex re(R"(\[(Person|Company|ADDRESS|DATE|EMAIL|PHONE|NUMBER|DATA|CRYPTO)_([1-9][0-9]*)\])");
  return re;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

TokenFindings find_session_tokens(const std::vector<TextBlock>& blocks, const TokenMapping& mapping) {
  TokenFindings found;
  std::unordered_set<std::string> unknown_seen, several_seen;
  for (const auto& block : blocks) {
    if (block.text.find('[') == std::string::npos) continue;
    // Matches are in bytes but spans count code points: in "é [Person_1]" the token starts at byte
    // 3, which is code point 2.
    utf8::OffsetMap offsets(block.text);
    for (const auto& m : token_regex().find_all(block.text)) {
      const std::string token(m.str());
      const std::vector<std::string>* surfaces = mapping.surfaces(token);
      if (!surfaces || surfaces->empty()) {
        if (unknown_seen.insert(token).second) found.unknown.push_back(token);
        continue;
      }
      if (surfaces->size() > 1 && several_seen.insert(token).second) found.several_spellings.push_back(token);
      // Dereferenced unchecked, so a label added to the pattern must also be known to
      // token_type_from_label.
      auto type = token_type_from_label(m.group(1));
      Entity entity(*type, token, TextSpan(block.block_id, offsets.code_point(m.start()), offsets.code_point(m.end())),
                    "session_token");
      found.replacements.set(entity, surfaces->front());
    }
  }
  return found;
}

fs::path restored_output_path(const fs::path& input) {
  // Only the extension is taken from the default output path; folder and stem stay those of the
  // input.
  fs::path anonymized_like = default_output_path(input);  // the writer's suffix
  return input.parent_path() / (input.stem().string() + ".restored" + anonymized_like.extension().string());
}

RestoreResult restore_document(const fs::path& input, const fs::path& output, const TokenMapping& mapping) {
  RestoreResult result;
  result.output = output;
  result.format = detect_format(input);
  FormatHandlers handlers = handlers_for_format(result.format, input);
  ParsedDocument doc = handlers.parser->parse(input);
  TokenFindings found = find_session_tokens(doc.text_blocks, mapping);
  result.restored = found.replacements.size();

  if (!found.unknown.empty())
    result.warnings.emplace_back("TOKEN_UNKNOWN",
                                 "Tokens this session does not know were left as they are: " +
                                     quoted_list(found.unknown) + ".",
                                 std::string(kTierRisky));
  if (!found.several_spellings.empty()) {
    std::string message = "Tokens that stand for several spellings were restored with the first one:";
    for (const auto& token : found.several_spellings) {
      const auto& surfaces = *mapping.surfaces(token);
      message += " " + token + " -> \"" + surfaces.front() + "\" (also";
      // Surfaces A, B and C give: -> "A" (also "B", "C"); and the last semicolon then becomes the
      // full stop.
      for (std::size_t i = 1; i < surfaces.size(); ++i) message += (i > 1 ? ", \"" : " \"") + surfaces[i] + "\"";
      message += ");";
    }
    message.back() = '.';
    result.warnings.emplace_back("TOKEN_SEVERAL_SPELLINGS", message, std::string(kTierInformational));
  }

  std::error_code ec;
  // Compares the files themselves, so another path to the input is caught too, before anything is
  // staged.
  if (fs::exists(output, ec) && fs::equivalent(input, output, ec))
    throw WriteError("refusing to overwrite the input file " + input.string());
  io::StagedFile staged(output);
  handlers.writer->write(input, doc, found.replacements, staged.path());
  if (handlers.cleaner) handlers.cleaner->clean(staged.path());
  try {
    // Commit comes last, so the output path receives only a fully written and cleaned file.
    staged.commit();
  } catch (const std::system_error& e) {
    throw WriteError("failed to write " + output.string() + ": " + e.code().message());
  }
  return result;
}

}  // namespace quorvel::restore
