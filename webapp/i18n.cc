/*
 * Loads message catalogues and translates interface keys. Catalogs::t takes the calling thread's
 * language and hands it to t_in, which gets the catalogue from get_catalog, looks up the key and
 * fills placeholders when values were given. On a cache miss get_catalog tries parse_mo before
 * parse_po; both throw std::runtime_error on malformed input, which it treats like an absent file.
 * Cached catalogues are shared between threads, while the language is per thread, so set_lang must
 * run on the thread that translates.
 */
#include "webapp/i18n.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

thread_local std::string t_current_lang = kDefaultLanguage;

std::uint32_t read_u32(std::string_view bytes, std::size_t pos, bool swap) {
  // Testing pos first keeps the unsigned subtraction from wrapping when pos lies past the end.
  if (pos > bytes.size() || bytes.size() - pos < 4) throw std::runtime_error("catalogue truncated");
  std::uint32_t v;
  // Copying the bytes avoids a misaligned read, since offsets taken from the file can have any
  // alignment.
  std::memcpy(&v, bytes.data() + pos, 4);
  if (swap) v = __builtin_bswap32(v);
  return v;
}

std::string_view mo_string(std::string_view bytes, std::uint32_t table, std::uint32_t index, bool swap) {
  // Each table entry is a 4-byte length followed by a 4-byte offset. With table 28 and index 2 the
  // entry is at 44, so the length is read at 44 and the offset at 48. Widening first keeps the sum
  // out of 32-bit arithmetic.
  std::size_t entry = static_cast<std::size_t>(table) + static_cast<std::size_t>(index) * 8;
  std::uint32_t length = read_u32(bytes, entry, swap);
  std::uint32_t offset = read_u32(bytes, entry + 4, swap);
  if (offset > bytes.size() || bytes.size() - offset < length) throw std::runtime_error("catalogue string out of range");
  // The result is a view into `bytes`, valid only while that buffer lives; parse_mo copies it into
  // the map.
  return bytes.substr(offset, length);
}

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// Decodes one PO string literal ("..." with C escapes) starting at `pos` (the opening quote).
std::string po_literal(std::string_view line, std::size_t pos) {
  // A failed search for the quote passes npos as `pos`, so a keyword without a literal ends here
  // too.
  if (pos >= line.size() || line[pos] != '"') throw std::runtime_error("PO: expected a quoted string");
  std::string out;
  for (std::size_t i = pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) break;
    switch (line[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      // An escape not listed above keeps its backslash, so both characters reach the message.
      default: out += '\\'; out += line[i]; break;
    }
  }
  throw std::runtime_error("PO: unterminated string");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_ui_language(std::string_view lang) { return lang == "ru" || lang == "en"; }

std::string Catalog::gettext(const std::string& key) const {
  auto it = messages_.find(key);
  return it == messages_.end() ? key : it->second;
}

Catalog parse_mo(std::string_view bytes) {
  // The magic is read unswapped to learn the byte order: the second accepted value is the first
  // with its bytes reversed, and then every later number needs swapping.
  std::uint32_t magic = read_u32(bytes, 0, false);
  bool swap;
  if (magic == 0x950412deu)
    swap = false;
  else if (magic == 0xde120495u)
    swap = true;
  else
    throw std::runtime_error("not a gettext catalogue");
  std::uint32_t revision = read_u32(bytes, 4, swap);
  if ((revision >> 16) > 1) throw std::runtime_error("unsupported catalogue revision");
  std::uint32_t count = read_u32(bytes, 8, swap);
  std::uint32_t originals = read_u32(bytes, 12, swap);
  std::uint32_t translations = read_u32(bytes, 16, swap);
  // Every entry takes 8 bytes in a table, so a larger count cannot be genuine; a 1000-byte file
  // allows at most 125. The check comes before reserve so that a corrupt count cannot request a
  // huge allocation.
  if (count > bytes.size() / 8) throw std::runtime_error("catalogue count out of range");
  std::unordered_map<std::string, std::string> messages;
  messages.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view id = mo_string(bytes, originals, i, swap);
    std::string_view text = mo_string(bytes, translations, i, swap);
    if (id.empty()) continue;  // the header entry
    // Plural entries: "singular\0plural" -> "form0\0form1...": keep the first of each.
    std::string_view key = id.substr(0, id.find('\0'));
    std::string_view value = text.substr(0, text.find('\0'));
    // emplace keeps the first text for a repeated key, whereas parse_po's assignment keeps the
    // last.
    messages.emplace(std::string(key), std::string(value));
  }
  return Catalog(std::move(messages));
}

namespace {
std::atomic<std::size_t> g_po_sources_parsed{0};
}
std::size_t po_sources_parsed() { return g_po_sources_parsed.load(); }

Catalog parse_po(std::string_view text) {
  ++g_po_sources_parsed;
  std::unordered_map<std::string, std::string> messages;
  std::string msgctxt, msgid, msgstr;
  std::string* target = nullptr;
  bool fuzzy = false, have_entry = false, next_fuzzy = false;
  // Stores the entry collected so far and resets the state for the next one. It runs when a new
  // entry begins and once after the last line, as nothing else marks an entry's end. The header is
  // dropped here because its msgid is empty.
  auto flush = [&] {
    if (have_entry && !msgid.empty() && !msgstr.empty() && !fuzzy) {
      std::string key = msgctxt.empty() ? msgid : msgctxt + '\x04' + msgid;
      messages[key] = msgstr;
    }
    msgctxt.clear();
    msgid.clear();
    msgstr.clear();
    target = nullptr;
    have_entry = false;
    fuzzy = false;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '#') {
      // The flag line precedes its entry, while the previous entry is still unflushed, so it waits
      // in next_fuzzy until the next msgctxt or msgid takes it over.
      if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string_view::npos) next_fuzzy = true;
      continue;
    }
    auto keyword = [&](std::string_view kw) {
      // Requiring a space or quote after the keyword keeps "msgid" from matching "msgid_plural",
      // and "msgstr" from matching "msgstr[0]".
      return line.rfind(kw, 0) == 0 && line.size() > kw.size() && (line[kw.size()] == ' ' || line[kw.size()] == '"');
    };
    auto literal_after = [&](std::size_t from) { return po_literal(line, line.find('"', from)); };
    if (keyword("msgctxt")) {
      flush();
      fuzzy = next_fuzzy;
      next_fuzzy = false;
      have_entry = true;
      msgctxt = literal_after(7);
      target = &msgctxt;
    } else if (keyword("msgid_plural")) {
      target = nullptr;  // the plural source is not a key
    } else if (keyword("msgid")) {
      // A msgid following a msgctxt continues the same entry; flushing here would lose the context
      // and the fuzzy mark already taken.
      if (target != &msgctxt) {
        flush();
        fuzzy = next_fuzzy;
        next_fuzzy = false;
      }
      have_entry = true;
      msgid = literal_after(5);
      target = &msgid;
    } else if (line.rfind("msgstr[0]", 0) == 0) {
      msgstr = literal_after(9);
      target = &msgstr;
    } else if (line.rfind("msgstr[", 0) == 0) {
      target = nullptr;  // later plural forms are not used
    } else if (keyword("msgstr")) {
      msgstr = literal_after(6);
      target = &msgstr;
    } else if (line.front() == '"') {
      // Continuation lines extend the last string started; after a plural source or a later plural
      // form, target is null and they are skipped.
      if (target) *target += po_literal(line, 0);
    } else {
      throw std::runtime_error("PO: unexpected line: " + std::string(line.substr(0, 40)));
    }
  }
  flush();
  return Catalog(std::move(messages));
}

std::shared_ptr<const Catalog> Catalogs::get_catalog(const std::string& lang) {
  {
    // The lock is released before files are read, so a slow load does not hold up other languages.
    // Two threads may load the same one; the final emplace keeps the first result and returns it
    // to both.
    std::lock_guard lock(mutex_);
    auto it = cache_.find(lang);
    if (it != cache_.end()) return it->second;
  }
  std::shared_ptr<const Catalog> loaded;
  std::string bytes;
  // A language code is only ever a short run of letters; anything else names no file.
  bool plain = !lang.empty() && lang.size() <= 8 &&
               lang.find_first_not_of("abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  if (plain && read_whole(dir_ / (lang + ".mo"), bytes)) {
    try {
      loaded = std::make_shared<Catalog>(parse_mo(bytes));
    } catch (const std::runtime_error&) {
    }
  }
  if (!loaded && plain && read_whole(dir_ / (lang + ".po"), bytes)) {
    try {
      loaded = std::make_shared<Catalog>(parse_po(bytes));
    } catch (const std::runtime_error&) {
    }
  }
  // The recursion is one level deep, since the nested call asks for the default language. The
  // fallback is not cached under `lang`, so a later call tries that language's files again.
  if (!loaded && lang != kDefaultLanguage) return get_catalog(kDefaultLanguage);
  if (!loaded) loaded = std::make_shared<Catalog>();
  std::lock_guard lock(mutex_);
  return cache_.emplace(lang, loaded).first->second;
}

// Builds the result in `out`, so bailing out halfway still returns the original text. With n =
// "3", "Page {n} of {{x}}" becomes "Page 3 of {x}".
std::string format_named(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      std::size_t close = text.find('}', i + 1);
      if (close == std::string::npos) return text;
      std::string name = text.substr(i + 1, close - i - 1);
      if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return text;
      auto it = values.find(name);
      if (it == values.end()) return text;
      out += it->second;
      // The loop's own increment steps past the closing brace. Inserted values are not scanned
      // again, so braces inside them stay as they are.
      i = close;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') ++i;
      out += '}';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Catalogs::t_in(const std::string& lang, const std::string& key,
                           const std::map<std::string, std::string>& values) {
  std::string text = get_catalog(lang)->gettext(key);
  // Without values the text skips format_named entirely, so doubled braces stay doubled.
  if (values.empty()) return text;
  return format_named(text, values);
}

std::string Catalogs::t(const std::string& key, const std::map<std::string, std::string>& values) {
  return t_in(current_lang(), key, values);
}

void set_lang(const std::string& lang) { t_current_lang = lang.empty() ? kDefaultLanguage : lang; }
std::string current_lang() { return t_current_lang; }

}  // namespace quorvel::webapp
