/*
 * Turns RTF source into plain text in one forward pass. Reader::run handles braces, line ends and
 * literal characters itself and hands each backslash to control, which passes words made of
 * letters on to control_word. Output goes through a stack of group states that says whether text
 * is dropped and which font is current. Hex escapes wait in bytes_ until something else follows,
 * then the caller's decoder gets them as one run. That run has to be flushed before the font or
 * the group changes, because the code page and the skip flag are looked up at flush time.
 */
#include "core/parsers/rtf_reader.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text/utf8.h"

namespace quorvel::rtf {
namespace {

// Destinations whose content is never text of the document.
const std::unordered_set<std::string_view>& ignored_destinations() {
  // Built once, on first use. The keys view string literals, which live as long as the program, so
  // a slice of the source can be looked up without a copy.
  static const std::unordered_set<std::string_view> set = {
      "colortbl",  "stylesheet", "info",       "pict",       "object",       "objdata",
      "themedata", "colorschememapping",      "datastore",  "latentstyles", "listtable", "listoverridetable",
      "rsidtbl",   "generator", "xmlnstbl",   "mmathPr",    "fldinst",    "filetbl",      "revtbl",
      "pgdsctbl",  "template",  "userprops",  "nonshppict", "bkmkstart",  "bkmkend",      "shpinst",
      "picprop",   "blipuid",   "objclass",   "objname",    "result_pict", "listtext_pict", "fontemb",
      "fontfile",  "passwordhash", "protusertbl", "docvar",  "wgrffmtfilter", "ftnsep", "ftnsepc", "aftnsep",
      "aftnsepc"};
  return set;
}

// Control words that stand for characters.
const std::unordered_map<std::string_view, std::string_view>& character_words() {
  // An empty value adds no text, but passing it to emit still ends a pending high surrogate.
  static const std::unordered_map<std::string_view, std::string_view> map = {
      {"par", "\n"},          {"line", "\n"},         {"sect", "\n"},        {"page", "\n"},
      {"cell", "\n"},         {"row", "\n"},          {"nestcell", "\n"},    {"nestrow", "\n"},
      {"tab", "\t"},          {"emdash", "\u2014"},   {"endash", "\u2013"},  {"lquote", "\u2018"},
      {"rquote", "\u2019"},   {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"bullet", "\u2022"},
      {"emspace", "\u2003"},  {"enspace", "\u2002"},  {"qmspace", "\u2005"}, {"zwj", ""},
      {"zwnj", ""},           {"zwbo", ""},           {"zwnbo", ""},          {"ltrmark", ""},
      {"rtlmark", ""}};
  return map;
}

// State a group inherits: an opening brace pushes a copy of the top entry and a closing brace
// drops it, so a change made inside a group ends with the group. No code sets skip back to false;
// a dropped destination therefore covers its nested groups too and ends when its entry is popped.
struct GroupState {
  bool skip = false;        // inside a destination without text
  bool font_table = false;  // inside \fonttbl
  int uc = 1;               // fallback characters to skip after \uN
  long long font = -1;      // current font (\fN), -1 for the default (\deffN)
};

// Windows code page of an RTF font character set; 0 for the document's own (ANSI, default,
// symbol and unknown sets).
int charset_code_page(long long charset) {
  // For example, \fcharset204 gives 1251, so an escape in that font is decoded as Cyrillic. For a
  // result of 0 control_word stores no entry.
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
// Returns -1 for anything but a hex digit; control uses the same value for a digit missing at the
// end of the source.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// At most one of bytes_ and high_surrogate_ is pending at a time: a hex escape flushes the
// surrogate before it adds its byte, and unicode_char flushes the bytes before it stores a
// surrogate. This keeps the output in source order.
class Reader {
 public:
  // Neither the source nor the decoder is copied, so both must outlive the Reader. The entry
  // pushed here is the state outside all groups; it is not popped, so state() has an entry to
  // return.
  Reader(std::string_view source, const ByteDecoder& decode) : src_(source), decode_(decode) {
    stack_.push_back(GroupState{});
  }

  std::string run() {
    while (pos_ < src_.size()) {
      char ch = src_[pos_];
      if (ch == '{') {
        ++pos_;
        flush_bytes();
        // The stack holds one entry more than there are open groups. With 512 groups open its size
        // is 513, so the 513th opening brace throws while the 512th is still accepted.
        if (static_cast<int>(stack_.size()) > kMaxGroupDepth)
          throw std::runtime_error("groups are nested deeper than " + std::to_string(kMaxGroupDepth) + " levels");
        stack_.push_back(stack_.back());
        // A fallback ends at a group boundary; a leftover count would swallow text that comes
        // after the brace.
        skip_fallback_ = 0;
      } else if (ch == '}') {
        ++pos_;
        // Must come before the pop: the bytes belong to the closing group and need its font and
        // skip flag.
        flush_bytes();
        if (stack_.size() > 1) stack_.pop_back();  // a surplus closing brace is ignored
        skip_fallback_ = 0;
      } else if (ch == '\\') {
        ++pos_;
        control();
      } else if (ch == '\r' || ch == '\n') {
        // A bare line end in the source is layout, not text, and does not use up a fallback
        // character.
        ++pos_;
      } else {
        // One literal character (a whole UTF-8 sequence).
        std::size_t start = pos_;
        // Moves pos_ past the whole sequence, so a character of several bytes counts as one
        // fallback character and is copied undivided.
        utf8::next(src_, pos_);
        if (consume_fallback()) continue;
        flush_bytes();
        emit(src_.substr(start, pos_ - start));
      }
    }
    flush_bytes();
    // A high surrogate still waiting at the end has no partner left and becomes U+FFFD.
    flush_surrogate();
    return out_;
  }

 private:
  GroupState& state() { return stack_.back(); }

  // A character that is part of a \uN fallback is dropped.
  bool consume_fallback() {
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return true;
    }
    return false;
  }

  void emit(std::string_view text) {
    // Returning before the surrogate flush lets a pending high surrogate survive dropped text and
    // still join a low one after it.
    if (state().skip) return;
    flush_surrogate();
    out_.append(text);
  }

  // The group's own font wins over the \deff font. A font without a stored code page gives 0,
  // which tells the decoder to use the document's own.
  int current_code_page() {
    long long font = state().font >= 0 ? state().font : default_font_;
    auto it = font_code_pages_.find(font);
    return it == font_code_pages_.end() ? 0 : it->second;
  }

  // Does nothing when no bytes wait, so callers need not check first. The font is read here, not
  // when the escapes were collected, hence the flushes ahead of each font change.
  void flush_bytes() {
    if (bytes_.empty()) return;
    std::string decoded = decode_(bytes_, current_code_page());
    bytes_.clear();
    emit(decoded);
  }

  void flush_surrogate() {
    if (!high_surrogate_) return;
    high_surrogate_ = 0;
    if (!state().skip) utf8::append(out_, 0xFFFD);
  }

  void unicode_char(long value) {
    // RTF writes values above 32767 as negative 16-bit numbers: -10179 becomes 55357, which is
    // 0xD83D.
    if (value < 0) value += 65536;
    if (value < 0 || value > 0xFFFF) value = 0xFFFD;
    char32_t cp = static_cast<char32_t>(value);
    flush_bytes();
    if (state().skip) return;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Two high surrogates in a row: the first can no longer be paired and is written as U+FFFD.
      flush_surrogate();
      high_surrogate_ = cp;
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (high_surrogate_) {
        // Worked through for 0xD83D and 0xDE00: 0x3D shifted by ten bits is 0xF400, the low part
        // is 0x200, and with 0x10000 the sum is U+1F600.
        char32_t full = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00);
        high_surrogate_ = 0;
        utf8::append(out_, full);
      } else {
        utf8::append(out_, 0xFFFD);
      }
      return;
    }
    flush_surrogate();
    utf8::append(out_, cp == 0 ? 0xFFFD : cp);
  }

  void control() {
    // A lone backslash at the end of the source is ignored.
    if (pos_ >= src_.size()) return;
    char ch = src_[pos_];
    if (is_letter(ch)) {
      control_word();
      return;
    }
    ++pos_;
    if (ch == '\'') {
      int hi = pos_ < src_.size() ? hex_value(src_[pos_]) : -1;
      int lo = pos_ + 1 < src_.size() ? hex_value(src_[pos_ + 1]) : -1;
      // Only the backslash and the apostrophe are used up here; what follows them is read again as
      // ordinary source.
      if (hi < 0 || lo < 0) return;  // an invalid escape is dropped
      pos_ += 2;
      if (consume_fallback()) return;
      if (state().skip) return;
      flush_surrogate();
      bytes_.push_back(static_cast<char>(hi * 16 + lo));
      return;
    }
    if (consume_fallback()) return;
    flush_bytes();
    switch (ch) {
      // pos_ is already past the symbol, so the view reaches back one byte into the source.
      case '\\': case '{': case '}': emit(std::string_view(&src_[pos_ - 1], 1)); break;
      case '~': emit("\u00A0"); break;
      case '_': emit("\u2011"); break;
      // A backslash before a line end is a paragraph break. For a CR LF pair the CR gives the
      // break and run then drops the LF.
      case '\r': case '\n': emit("\n"); break;
      case '*': state().skip = true; break;  // an ignorable destination: none is text
      default: break;                        // \- (optional hyphen), \: and unknown symbols
    }
  }

  // Reads the letters, an optional signed number and one delimiting space, then acts on the word.
  // The order of the checks below matters: \bin and the font table come first, and words handled
  // above the general fallback check are not counted by it.
  void control_word() {
    std::size_t start = pos_;
    while (pos_ < src_.size() && is_letter(src_[pos_]) && pos_ - start < 32) ++pos_;
    std::string_view word = src_.substr(start, pos_ - start);
    while (pos_ < src_.size() && is_letter(src_[pos_])) ++pos_;  // overlong words are truncated
    bool has_param = false;
    bool negative = false;
    long long param = 0;
    // A hyphen is a sign only when a digit follows; in "\par-x" it stays in the source and is read
    // as text.
    if (pos_ < src_.size() && src_[pos_] == '-' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < src_.size() && is_digit(src_[pos_])) {
      has_param = true;
      // Once the value reaches 10^12 further digits are consumed but not added, so it stays below
      // 10^13 and cannot overflow.
      if (param < 1'000'000'000'000LL) param = param * 10 + (src_[pos_] - '0');
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < src_.size() && src_[pos_] == ' ') ++pos_;  // the delimiting space belongs to the word
    if (word != "u") flush_bytes();

    if (word == "bin") {
      // Binary data: skipped whole, never text, whatever it holds.
      flush_bytes();
      std::size_t n = has_param && param > 0 ? static_cast<std::size_t>(param) : 0;
      // Comparing with the bytes left avoids overflow in pos_ + n; a length beyond the end stops
      // at the end. Skipping whole keeps braces and backslashes inside the data from being read as
      // RTF.
      pos_ = n >= src_.size() - pos_ ? src_.size() : pos_ + n;
      return;
    }
    // Inside the font table words only fill font_code_pages_. \fN selects the entry that the
    // following \fcharset and \cpg describe.
    if (state().font_table) {
      if (word == "f" && has_param) table_font_ = param;
      // \fcharset does not replace a stored code page while \cpg does, so \cpg wins in either
      // order.
      if (word == "fcharset" && has_param && !font_code_pages_.count(table_font_)) {
        if (int cp = charset_code_page(param)) font_code_pages_[table_font_] = cp;
      }
      if (word == "cpg" && has_param && param > 0 && param < 100000) font_code_pages_[table_font_] = static_cast<int>(param);
      return;
    }
    if (word == "fonttbl") {
      // Font names are not document text, and nested groups inherit both flags.
      state().skip = true;
      state().font_table = true;
      return;
    }
    if (word == "f" && has_param) {
      state().font = param;
      return;
    }
    if (word == "deff" && has_param) {
      default_font_ = param;
      return;
    }

    if (word == "u" && has_param) {
      if (consume_fallback()) return;
      // Limits the number before the conversion to long, which may have 32 bits. Both limits still
      // lie outside the 16-bit range, so unicode_char turns them into U+FFFD.
      unicode_char(static_cast<long>(std::max<long long>(-70000, std::min<long long>(param, 70000))));
      skip_fallback_ = state().uc;
      return;
    }
    if (word == "uc" && has_param) {
      state().uc = static_cast<int>(std::max<long long>(0, std::min<long long>(param, 16)));
      return;
    }
    // Any other word counts as one fallback character and has no effect when it is dropped, even
    // if it would open a destination.
    if (consume_fallback()) return;
    if (ignored_destinations().count(word)) {
      flush_bytes();
      state().skip = true;
      return;
    }
    auto it = character_words().find(word);
    if (it != character_words().end()) {
      flush_bytes();
      emit(it->second);
    }
  }

  std::string_view src_;
  const ByteDecoder& decode_;
  std::size_t pos_ = 0;
  std::vector<GroupState> stack_;
  std::string out_;
  std::string bytes_;  // pending \'hh bytes, decoded together
  int skip_fallback_ = 0;
  char32_t high_surrogate_ = 0;
  long long default_font_ = -1;
  long long table_font_ = -1;
  std::unordered_map<long long, int> font_code_pages_;
};

}  // namespace

// One Reader serves one call, since run uses up its position and collects into its own buffer.
std::string rtf_to_text(std::string_view source, const ByteDecoder& decode_bytes) {
  return Reader(source, decode_bytes).run();
}

}  // namespace quorvel::rtf
