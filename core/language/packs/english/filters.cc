/*
 * Tells real person and company names from contract wording, legal titles and marketing tools, and
 * supplies the patterns that find names without a model. Text is folded to lower case before it
 * meets the word lists at the top, so their entries must stay lower-case. Tests that read the
 * surrounding block take entity positions in code points, while regex matches come in bytes, and
 * an offset map joins the two. MarketingNames and FallbackNames scan their block on the first
 * scan-worthy question and answer later ones from the kept spans, so their rules must change
 * together with those of the one-shot functions.
 */
#include "core/language/packs/english/filters.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <unicode/uchar.h>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::english {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// Compared with the whole phrase, so "Cap" is rejected but "Cap Smith" is not.
const WordSet kPersonFalsePositives = {"full name", "privacy act", "security act", "cap",
                                       "austin",    "klaviyo",     "google meet",  "looker studio"};

// Holds the nouns of business_noun_pattern plus "agency" and "marine". The pattern has its own
// copy, so a noun added here is not matched there.
const WordSet kBusinessLastWords = {"labs",     "tech",     "group",    "agency",    "marine",    "studio",
                                    "capital",  "estates",  "studios",  "systems",   "holdings",  "partners",
                                    "services", "ventures", "logistics", "solutions", "consulting", "technologies"};

// One hit anywhere in a phrase is enough for has_non_name_word. The entry "hon'ble" can match
// because that test keeps apostrophes inside words.
const WordSet kNonNameWords = {
    "the",     "no",       "nos",        "for",       "its",      "and",      "of",       "with",    "from",
    "mr",      "mrs",      "ms",         "dr",        "hon",      "honourable", "honble", "hon'ble", "sri",
    "smt",     "shri",     "justice",    "judge",     "sir",      "lord",     "lady",     "ia",      "civil",
    "criminal", "writ",    "appeal",     "appeals",   "petition", "petitions", "application", "court",
    "prosecutor", "department", "present", "impropriety", "adv", "advocate", "advocates", "aged",
    "date",    "dated",    "judgment",   "judgement", "road",     "police",   "act",      "section", "respondent",
    "respondents", "petitioner", "petitioners", "appellant", "appellants", "reportable", "jurisdiction",
    "original", "appellate", "downloaded", "son", "daughter", "wife", "resident", "late"};

// Looked up only for the second word of a name written surname first.
const WordSet kCommonGivenNames = {"jane",  "john",  "alice",    "emily",     "frank",    "grace",
                                   "henry", "daniel", "benjamin", "isabella", "charlotte"};

// Matched as whole phrases after normalize_phrase, which keeps an inner "&". An entry with a curly
// apostrophe or a double space could not match.
const WordSet kCompanyFalsePositives = {
    "agency's", "the other", "the agency", "social scheduling", "project management", "the receiving party",
    "client's obligations", "the disclosing party", "professional services", "termination for cause",
    "the state of new york", "communication channels", "provider's obligations", "the indemnifying party",
    "discovery & it strategy", "confidential information", "the indemnifying party's", "quarterly business review",
    "digital marketing services", "termination for convenience", "the confidential information",
    "the provider for all services", "professional services contract", "aaa commercial arbitration rules",
    "comprehensive contract for agency", "digital marketing services agreement",
    "the aaa commercial arbitration rules", "software implementation support time & materials",
    "comprehensive contract for agency-client engagement", "ach", "cmo", "cms", "ein", "est", "qbr", "asana",
    "party", "agency", "weekly", "parties", "service", "docusign", "services", "milestones", "operations",
    "remuneration", "google meet"};

// Has two uses: marketing_patterns turns each entry into a regex, and is_marketing_service_phrase
// compares whole phrases. An entry with a space in it counts without marketing words nearby.
const std::vector<std::string> kMarketingPhrases = {
    "x ads", "bing ads", "meta ads", "apple ads", "amazon ads", "amazon dsp", "google ads", "reddit ads",
    "tiktok ads", "trade desk", "spotify ads", "taboola ads", "twitter ads", "youtube ads", "facebook ads",
    "linkedin ads", "outbrain ads", "snapchat ads", "instagram ads", "messenger ads", "pinterest ads",
    "sprout social", "google adwords", "search ads 360", "the trade desk", "apple search ads", "constant contact",
    "google analytics", "meta ads manager", "klaviyo marketing", "google analytics 4", "google tag manager",
    "display & video 360", "meta business suite", "spotify ads manager", "tiktok for business",
    "adobe marketo engage", "campaign manager 360", "facebook ads manager", "google looker studio",
    "display and video 360", "google search console", "hubspot marketing hub", "meta business manager",
    "microsoft advertising", "amazon marketing cloud", "facebook business manager", "google marketing platform",
    "linkedin campaign manager", "salesforce marketing cloud", "ga4", "meta", "apple", "brevo", "dv360", "teads",
    "6sense", "adroll", "amazon", "buffer", "criteo", "google", "hotjar", "pardot", "reddit", "tiktok", "hubspot",
    "klaviyo", "marketo", "semrush", "spotify", "taboola", "youtube", "facebook", "linkedin", "mixpanel",
    "outbrain", "sendgrid", "snapchat", "hootsuite", "instagram", "mailchimp", "microsoft", "pinterest",
    "demandbase", "mailerlite", "stackadapt", "activecampaign", "looker studio"};

// Pasted as it stands into one regex alternation, so each line but the last must end in "|".
// Without the bar after "crm" the pattern would look for "crmemail".
const char* kMarketingContextWords =
    "account|accounts|ad|ads|advertising|analytics|automation|campaign|campaigns|channel|channels|competitive|crm|"
    "email|integrate|integrated|integrates|integration|marketing|media|paid|platform|programmatic|reporting|search|"
    "sms|social|tag|tracking|tool|tools|use|used|uses|using|via";

// A legal title needs one word from this set and one from kLegalDomainWords.
const WordSet kLegalTitleMarkers = {"act", "law", "laws", "directive", "regulation", "regulations"};
const WordSet kLegalDomainWords = {"children's", "data",     "spam",     "online",     "general",
                                   "privacy",    "children", "consumer", "personal",   "security",
                                   "insurance",  "protection", "portability", "accountability"};
// Each word of kContractTitleMarkers must be listed here too, since a contract title may hold no
// content word from outside this set.
const WordSet kContractTitleWords = {
    "mou", "nda", "non", "sla", "sow", "loan", "sale", "work", "asset", "joint", "lease", "level", "order", "sales",
    "agency", "client", "master", "notice", "orders", "rental", "supply", "vendor", "digital", "license", "service",
    "venture", "contract", "purchase", "services", "software", "agreement", "brokerage", "contracts", "franchise",
    "licensing", "marketing", "statement", "agreements", "consulting", "contractor", "disclosure", "employment",
    "engagement", "memorandum", "advertising", "independent", "maintenance", "partnership", "shareholder",
    "termination", "distribution", "professional", "shareholders", "subscription", "comprehensive",
    "understanding", "confidentiality"};
const WordSet kContractTitleMarkers = {"work",      "order",      "notice",     "orders",    "contract",    "agreement",
                                       "contracts", "statement", "agreements", "memorandum", "understanding"};
// Dropped before the words of a title are checked, so "statement of work" is judged on "statement"
// and "work".
const WordSet kTitleStopWords = {"a", "an", "of", "to", "and", "for", "the", "with", "between"};

// The transparent comparator of WordSet lets a string_view be looked up without building a string.
bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

// Strips the listed ASCII characters from both ends.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  // Text made up only of the listed characters comes back empty.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  // The end is inclusive, hence the plus one: "..Acme." gives b = 2 and e = 5, so four bytes are
  // kept.
  return s.substr(b, e - b + 1);
}

// Swaps one code point for one code point, but byte offsets shift: an em dash shrinks from three
// bytes to one.
std::string map_dashes_and_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (cp == 0x2011 || cp == 0x2013 || cp == 0x2014)
      out.push_back('-');
    else if (cp == 0x2019)
      out.push_back('\'');
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

// Runs of characters accepted by `keep` (ASCII only), in order.
template <typename Pred>
std::vector<std::string> ascii_runs(std::string_view text, Pred keep) {
  std::vector<std::string> runs;
  std::string current;
  // The bytes of a non-ASCII letter fail the predicates used here and so end a run: "société"
  // gives "soci" and "t".
  for (char c : text) {
    if (keep(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before the next run starts.
      current.clear();
    }
  }
  // A run that reaches the end of the text has no separator to close it.
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

// Accepts no capitals, so text must be folded before it is split with this predicate.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Applied to each word of a phrase on its own, because the "\s+" put between the words must stay
// unescaped.
std::string escape_regex(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}-&#").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct MarketingPattern {
  bool multi_word;
  std::string first_word;  // a match contains it verbatim
  Regex regex;
};

const std::vector<MarketingPattern>& marketing_patterns() {
  static const auto* patterns = [] {
    std::vector<std::string> phrases = kMarketingPhrases;
    // The order decides only how soon a match is found, not the answer, since the callers accept
    // any overlapping match.
    std::stable_sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    auto* list = new std::vector<MarketingPattern>();
    for (const auto& p : phrases) {
      std::string body;
      std::size_t start = 0;
      while (true) {
        // "google ads" becomes "google\s+ads", so a line break or several spaces between the words
        // still match.
        std::size_t space = p.find(' ', start);
        body += escape_regex(p.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        body += "\\s+";
        start = space + 1;
      }
      // The look-arounds refuse a lower-case letter or a digit on either side, so "meta" is not
      // found in "metadata". Capitals are not checked, which is one reason the text must be
      // lowered first.
      list->push_back({p.find(' ') != std::string::npos, p.substr(0, p.find(' ')),
                       Regex("(?<![\\p{Ll}\\d])" + body + "(?![\\p{Ll}\\d])")});
    }
    return list;
  }();
  return *patterns;
}

const Regex& marketing_context_pattern() {
  static const Regex r(std::string("\\b(?:") + kMarketingContextWords + ")\\b");
  return r;
}

// Matches "3.2 " in "3.2 services agreement". The white space is required, so a name such as
// "3com" keeps its digit.
const Regex& section_number_prefix() {
  static const Regex r(R"(^\d+(?:\.\d+)*\s+)");
  return r;
}

const Regex& legal_suffix_word_pattern() {
  static const Regex r(R"(\b(?:LLC|L\.L\.C\.|INC\.?|CORP\.?|CORPORATION|LTD\.?|LIMITED|CO\.?)\b)", Regex::kCaseless);
  return r;
}

// Written in lower case for folded text and tied to its end, so the cue must stand directly before
// the name: "signed by " fits, "by the " does not.
const Regex& person_context_tail() {
  static const Regex r(
      R"((?:(?:\bmr|\bmrs|\bms|\bdr)\.?\s+|\band\s+|\bby\s+|\bwith\s+|contact\s+[—-]\s*|liaison:\s*|identification:\s*)\s*$)");
  return r;
}

// \G ties the match to the search offset. Without it the search could jump over the comma in "Acme
// Group, Agreement" and take "Agreement" as the next word.
const Regex& next_word_pattern() {
  static const Regex r(R"(\G\s+([A-Za-z][A-Za-z'-]*))");
  return r;
}

// Expects the output of normalize_phrase; capitals would miss the phrase list and break up the
// words in both title tests.
bool any_title_form(std::string_view normalized) {
  return contains(kCompanyFalsePositives, normalized) || is_generic_contract_title(normalized) ||
         is_legal_title(normalized);
}

// Lower-cases code point by code point so offsets do not move.
std::string lower_keep_offsets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::next(text, pos);
    // Full lower-casing can turn one code point into two, as it does for U+0130, and every later
    // match would then be out of step with the entity spans.
    utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  }
  return out;
}

// The second trim makes "Doe Jane ." and "Doe Jane" compare equal.
std::string trailing_periods_trimmed(std::string_view s) {
  std::string t(unicode::trim(s));
  while (!t.empty() && t.back() == '.') t.pop_back();
  return std::string(unicode::trim(t));
}

}  // namespace

// "Agency’s," becomes "agency's", which is an entry of kCompanyFalsePositives. Only the ends lose
// punctuation, so the period in "3.2" stays.
std::string normalize_phrase(std::string_view text) {
  std::string mapped = map_dashes_and_quotes(text);
  std::string_view stripped = strip_chars(mapped, " \t\n\r.,;:\"");
  return unicode::fold_case(unicode::collapse_whitespace(stripped));
}

// With the parentheses gone, "(Google Meet)" becomes "google meet" and hits kPersonFalsePositives.
std::string normalize_person_phrase(std::string_view text) {
  std::string_view stripped = strip_chars(text, " \t\n\r.,;:\"()");
  return unicode::fold_case(unicode::collapse_whitespace(stripped));
}

bool is_person_false_positive_phrase(std::string_view text) {
  // An acronym's plural ("GICs", "REITs", "CDs") is never a name; "McCain", "LeBron" are.
  static const Regex acronym_plural(R"(^\s*\p{Lu}{2,}s\s*$)");
  // The plural pattern reads the raw text, because folding would erase the capitals it depends on.
  return contains(kPersonFalsePositives, normalize_person_phrase(text)) || acronym_plural.contains(text);
}

bool is_generic_contract_title(std::string_view normalized) {
  auto words = ascii_runs(normalized, is_lower_alnum);
  // Stop words count towards this limit: "statement of work" has three words. A bare "agreement"
  // has one and is not a title here.
  if (words.size() < 2 || words.size() > 8) return false;
  std::vector<std::string> content;
  for (auto& w : words)
    if (!contains(kTitleStopWords, w)) content.push_back(w);
  if (content.empty()) return false;
  if (std::none_of(content.begin(), content.end(), [](const auto& w) { return contains(kContractTitleMarkers, w); }))
    return false;
  // One word from outside the list saves a real name: "master services agreement" passes as a
  // title, "acme services agreement" fails on "acme".
  return std::all_of(content.begin(), content.end(), [](const auto& w) { return contains(kContractTitleWords, w); });
}

bool is_legal_title(std::string_view normalized) {
  // Apostrophes stay inside words so that "children's" can match its entry.
  auto words = ascii_runs(normalized, [](char c) { return is_lower_alnum(c) || c == '\''; });
  std::vector<std::string> content;
  for (auto& w : words)
    if (!contains(kTitleStopWords, w)) content.push_back(w);
  // Unlike the limit for contract titles, this one is applied after the stop words are dropped.
  if (content.size() < 2 || content.size() > 10) return false;
  bool marker = std::any_of(content.begin(), content.end(), [](const auto& w) { return contains(kLegalTitleMarkers, w); });
  bool domain = std::any_of(content.begin(), content.end(), [](const auto& w) { return contains(kLegalDomainWords, w); });
  // The other words are free: "children's online privacy protection act" is a title, while
  // "companies act" has a marker but no domain word and is not.
  return marker && domain;
}

bool is_company_false_positive(std::string_view text) {
  std::string n = normalize_phrase(text);
  if (any_title_form(n)) return true;
  // A section number hides the title behind it: in "3.2 services agreement" the words "3" and "2"
  // fail the contract list, so the tests run again on "services agreement".
  if (auto m = section_number_prefix().search(n)) {
    if (any_title_form(std::string_view(n).substr(m->end()))) return true;
  }
  // The space makes the prefix a whole word: "schedule 2" is rejected, "scheduled flights" is not.
  return n.rfind("section ", 0) == 0 || n.rfind("schedule ", 0) == 0;
}

bool is_short_unvalidated_company(std::string_view text) {
  // "Acme" gives one run and counts as short; "AT&T" gives "at" and "t" and does not. Text without
  // ASCII letters or digits gives no run, so it is not short either.
  return ascii_runs(normalize_phrase(text), is_lower_alnum).size() == 1;
}

bool is_marketing_false_positive(const Entity& entity, std::string_view block_text) {
  // Entity spans refer to the original block, yet they can be compared with matches in this copy,
  // because both steps leave code-point positions alone.
  std::string lowered = lower_keep_offsets(map_dashes_and_quotes(block_text));
  utf8::OffsetMap offsets(lowered);
  const int span_start = entity.span().start(), span_end = entity.span().end();
  for (const auto& p : marketing_patterns()) {
    for (const auto& m : p.regex.find_all(lowered)) {
      int ms = offsets.code_point(m.start()), me = offsets.code_point(m.end());
      // Spans are half-open, so a match that ends where the entity starts does not overlap it.
      if (!(ms < span_end && span_start < me)) continue;
      // A name of several words needs no context. A single word such as "apple" may be an ordinary
      // party, so it counts only near marketing vocabulary.
      if (p.multi_word) return true;
      // The window is cut at the block's ends: a match at 10 to 14 in a block of 50 code points
      // gives 0 to 50.
      int ws = std::max(0, ms - 56), we = std::min(offsets.size(), me + 56);
      if (marketing_context_pattern().contains(offsets.slice(ws, we))) return true;
    }
  }
  return false;
}

bool MarketingNames::overlaps(const Entity& entity) {
  // An empty span list is a valid result, so a flag of its own records that the scan is done.
  if (!found_) {
    found_ = true;
    std::string lowered = lower_keep_offsets(map_dashes_and_quotes(text_));
    std::unique_ptr<utf8::OffsetMap> offsets;
    for (const auto& p : marketing_patterns()) {
      // Most blocks name no marketing tool: one literal search rules a pattern out.
      if (lowered.find(p.first_word) == std::string::npos) continue;
      // Built for the first pattern that gets this far, so a block that contains none of the first
      // words does without it.
      if (!offsets) offsets = std::make_unique<utf8::OffsetMap>(lowered);
      for (const auto& m : p.regex.find_all(lowered)) {
        int ms = offsets->code_point(m.start()), me = offsets->code_point(m.end());
        // Context can be settled during the scan, since it depends on the match and the block and
        // not on the entity asked about.
        if (!p.multi_word) {
          int ws = std::max(0, ms - 56), we = std::min(offsets->size(), me + 56);
          if (!marketing_context_pattern().contains(offsets->slice(ws, we))) continue;
        }
        spans_.emplace_back(ms, me);
      }
    }
  }
  const int start = entity.span().start(), end = entity.span().end();
  return std::any_of(spans_.begin(), spans_.end(),
                     [&](const auto& span) { return span.first < end && start < span.second; });
}

bool is_marketing_service_phrase(std::string_view text) {
  std::string n = normalize_phrase(text);
  // The whole phrase must be equal: "Google Ads." matches, "Google Ads Team" does not. Nearby
  // words play no part, even for a one-word name.
  return std::find(kMarketingPhrases.begin(), kMarketingPhrases.end(), n) != kMarketingPhrases.end();
}

bool is_business_noun_false_positive(std::string_view candidate, std::string_view block_text, int end) {
  if (is_company_false_positive(candidate)) return true;
  // A legal-form word anywhere in the candidate rules it out as a business-noun match, as in "Acme
  // LTD Services".
  if (legal_suffix_word_pattern().contains(candidate)) return true;
  utf8::OffsetMap offsets(block_text);
  // An end beyond the block has no byte offset to search from, so the next-word test is skipped.
  if (end > offsets.size()) return false;
  // "Acme Consulting" followed by "Agreement" is read as the start of a document title, not as a
  // company.
  if (auto m = next_word_pattern().search(block_text, offsets.byte_offset(end))) {
    if (m->start() == offsets.byte_offset(end) &&
        contains(kContractTitleMarkers, unicode::fold_case(m->group(1))))
      return true;
  }
  return false;
}

bool looks_like_business_name(std::string_view text) {
  auto runs = ascii_runs(text, is_ascii_letter);
  // Only the last run of letters counts: "Acme Labs 2" still ends in "Labs", but "Labs Acme"
  // fails. The empty test must come first, as back() needs an element.
  return !runs.empty() && contains(kBusinessLastWords, unicode::fold_case(runs.back()));
}

bool has_non_name_word(std::string_view text) {
  auto runs = ascii_runs(text, [](char c) { return is_ascii_letter(c) || c == '\''; });
  return std::any_of(runs.begin(), runs.end(),
                     [](const std::string& w) { return contains(kNonNameWords, unicode::fold_case(w)); });
}

bool looks_like_known_inverted_name(std::string_view text) {
  auto runs = ascii_runs(text, is_ascii_letter);
  // "Smith John" passes and "John Smith" does not, because only the second word is looked up.
  return runs.size() >= 2 && contains(kCommonGivenNames, unicode::fold_case(runs[1]));
}

bool has_person_name_context(std::string_view block_text, int start, int end) {
  utf8::OffsetMap offsets(block_text);
  std::string_view candidate = offsets.slice(start, end);
  // A name that fills its block has no text before it to judge by, so the listed given names
  // decide: "Smith John." passes, "New York" does not.
  if (trailing_periods_trimmed(candidate) == trailing_periods_trimmed(block_text))
    return looks_like_known_inverted_name(candidate);
  // Near the start of the block the subtraction goes below zero, hence the clamp. A name that
  // opens a longer block has nothing before it and so gets no context.
  std::string before = unicode::fold_case(offsets.slice(std::max(0, start - 40), start));
  return person_context_tail().contains(before);
}

bool is_single_word_inside_fallback_name(const Entity& entity, std::string_view block_text) {
  if (ascii_runs(entity.text(), is_ascii_letter).size() != 1) return false;
  utf8::OffsetMap offsets(block_text);
  for (const auto& m : inverted_name_pattern().find_all(block_text)) {
    int ms = offsets.code_point(m.start()), me = offsets.code_point(m.end());
    // The match must enclose the entity: in "signed by Smith John" the one-word span "Smith" lies
    // inside "Smith John", and "by" gives the context.
    if (ms <= entity.span().start() && me >= entity.span().end() && has_person_name_context(block_text, ms, me))
      return true;
  }
  return false;
}

bool FallbackNames::covers_single_word(const Entity& entity) {
  // Tested before the scan, so a block that is asked only about longer spans is not scanned at
  // all.
  if (ascii_runs(entity.text(), is_ascii_letter).size() != 1) return false;
  if (!found_) {
    found_ = true;
    utf8::OffsetMap offsets(text_);
    for (const auto& m : inverted_name_pattern().find_all(text_)) {
      int ms = offsets.code_point(m.start()), me = offsets.code_point(m.end());
      // Matches without context are dropped here, so the kept spans need only the enclosure test
      // below.
      if (has_person_name_context(text_, ms, me)) spans_.emplace_back(ms, me);
    }
  }
  return std::any_of(spans_.begin(), spans_.end(), [&](const auto& span) {
    return span.first <= entity.span().start() && span.second >= entity.span().end();
  });
}

// The final look-ahead stops a match from ending inside a word: without it "John McCain" would
// yield "John Mc".
const Regex& inverted_name_pattern() {
  static const Regex r(R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)(?:\s+[A-Z]\.)?(?=$|[^A-Za-z]))");
  return r;
}

// The last look-ahead refuses initials that may belong to a following surname, so "Ivanov A. B.
// Petrov" gives no match.
const Regex& surname_initials_pattern() {
  static const Regex r(R"(\b[A-Z][a-z]+(?:-[A-Z][a-z]+)?\s+[A-Z]\.\s?[A-Z]\.(?![A-Za-z])(?!\s*[A-Z][a-z]))");
  return r;
}

// The lazy repetition stops at the first suffix: "Acme LLC Beta LLC" gives "Acme LLC" first, where
// a greedy one would run on to the second "LLC" and join both companies.
const Regex& legal_suffix_pattern() {
  static const Regex r(
      R"(\b[A-Z][A-Za-z0-9&.'-]*(?:\s+[A-Z][A-Za-z0-9&.'-]*){0,5}?\s*,?\s+(?:LLC|L\.L\.C\.|INC\.?|CORP\.?|CORPORATION|LTD\.?|LIMITED|CO\.?)\b\.?)");
  return r;
}

// Case is ignored for the closing noun alone; the one to five words before it must start with a
// capital. The final \b makes "Acme Technologies" match in full instead of stopping at "Tech".
const Regex& business_noun_pattern() {
  static const Regex r(
      R"(\b[A-Z][A-Za-z0-9&'-]*(?:\s+[A-Z][A-Za-z0-9&'-]*){0,4}\s+(?i:Capital|Consulting|Estates|Group|Holdings|Labs|Logistics|Partners|Services|Solutions|Studios?|Systems|Tech|Technologies|Ventures)\b)");
  return r;
}

// Covers "Smith & Partners", which business_noun_pattern misses because a lone "&" does not start
// with a capital. Periods are allowed in the words, so "J. Smith & Partners" matches whole.
const Regex& ampersand_business_noun_pattern() {
  static const Regex r(
      R"(\b[A-Z][A-Za-z0-9.'-]*(?:\s+[A-Z][A-Za-z0-9.'-]*){0,4}\s+&\s+(?i:Partners|Services|Solutions|Studios?|Systems|Technologies|Ventures)\b)");
  return r;
}

}  // namespace quorvel::language::english
