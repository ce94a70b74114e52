// Interface language: message catalogues (compiled GNU gettext .mo files, or .po sources
// read directly), the current request's language and the translation function `t`.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel::webapp {

inline constexpr const char* kDefaultLanguage = "ru";
// The interface languages in display order, with their own names.
inline const std::vector<std::pair<std::string, std::string>> kLanguages = {{"ru", "Русский"}, {"en", "English"}};
bool is_ui_language(std::string_view lang);

// One language's messages: key -> text. A missing key translates to itself.
class Catalog {
 public:
  Catalog() = default;
  explicit Catalog(std::unordered_map<std::string, std::string> messages) : messages_(std::move(messages)) {}
  // The text of `key`, or `key` itself.
  std::string gettext(const std::string& key) const;
  bool contains(const std::string& key) const { return messages_.count(key) > 0; }
  std::size_t size() const { return messages_.size(); }

 private:
  std::unordered_map<std::string, std::string> messages_;
};

// Parses a GNU gettext binary catalogue (either byte order). The header entry (empty msgid)
// is skipped; plural forms keep their first form, keyed by the singular msgid; a context
// ("ctx\x04id") keys as the full string. Throws std::runtime_error for a malformed file.
Catalog parse_mo(std::string_view bytes);
// Parses a PO source catalogue (msgid/msgstr with continuation lines and C escapes);
// fuzzy and untranslated entries are left out, as msgfmt does. Throws std::runtime_error.
Catalog parse_po(std::string_view text);
// How many PO sources this process has parsed (the desktop build ships compiled catalogues only).
std::size_t po_sources_parsed();

// The catalogues of one directory ("ru.mo"/"en.mo", or "ru.po"/"en.po"), loaded once each.
class Catalogs {
 public:
  explicit Catalogs(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The catalogue of `lang`: the compiled file, else the source file, else (for a language
  // other than "ru") the "ru" catalogue, else an empty catalogue. A file that cannot be read
  // counts as missing.
  std::shared_ptr<const Catalog> get_catalog(const std::string& lang);

  // Translation in the current language (see current_lang()); named values fill "{name}"
  // placeholders. When the text names a placeholder that was not given, or uses a
  // positional one ("{}", "{0}"), the text is returned unfilled.
  std::string t(const std::string& key, const std::map<std::string, std::string>& values = {});
  // The same in an explicit language.
  std::string t_in(const std::string& lang, const std::string& key,
                   const std::map<std::string, std::string>& values = {});

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Catalog>> cache_;
};

// Fills "{name}" placeholders ("{{" and "}}" stand for literal braces). Returns the text
// unchanged when a placeholder is missing from `values`, is positional, or is malformed.
std::string format_named(const std::string& text, const std::map<std::string, std::string>& values);

// The language of the request being served on this thread ("ru" until set). Threads that
// a route starts on its own translate in "ru" unless they bind a language themselves.
void set_lang(const std::string& lang);
std::string current_lang();

}  // namespace quorvel::webapp
