// The language-pack contract: the records that cross it, the operations a pack's parts
// offer (NER model, name parser, transliteration) and the immutable pack record itself.
// Everything language-specific reaches the rest of the system through LanguagePack.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language/model_resolver.h"

namespace quorvel {
class Detector;
}

namespace quorvel::language {

// A pack's additions to date detection; defined with the date detector.
struct DateLanguageExtension;

struct PersonName {
  std::string surname;
  std::optional<std::string> given1;
  std::optional<std::string> given2;

  bool operator==(const PersonName&) const = default;
};

// One model finding: upper-case label, the span's characters, half-open code-point offsets
// into the text given to the model.
struct NERSpan {
  std::string label;
  std::string text;
  int start = 0;
  int end = 0;

  bool operator==(const NERSpan&) const = default;
};

// A pack-specific address shape found in a block (offsets are code points into the block).
struct StructuredAddressMatch {
  int start = 0;
  int end = 0;
  std::string text;

  bool operator==(const StructuredAddressMatch&) const = default;
};

class NERModel {
 public:
  virtual ~NERModel() = default;
  // Spans whose label, compared upper-case, is among `entity_labels` (also compared
  // upper-case); labels reported upper-case; spans in the model's order. Thread-safe.
  virtual std::vector<NERSpan> detect(std::string_view text, const std::vector<std::string>& entity_labels) const = 0;
  // The texts of one document, before detect() is asked about each of them: a model whose
  // answer depends on the rest of the document may read them together. Thread-safe.
  virtual void prepare(const std::vector<std::string_view>& /*texts*/) const {}
  // The spans of every text of one document, read together: the answer depends on these
  // texts only, never on another document read at the same time on another thread.
  // Thread-safe.
  virtual std::vector<std::vector<NERSpan>> detect_document(const std::vector<std::string_view>& texts,
                                                            const std::vector<std::string>& entity_labels) const {
    std::vector<std::vector<NERSpan>> out;
    for (auto t : texts) out.push_back(detect(t, entity_labels));
    return out;
  }
};

class NameParser {
 public:
  virtual ~NameParser() = default;
  // Splits a full name; never fails (the surname carries the text when it cannot split).
  virtual PersonName parse(std::string_view text) const = 0;
};

class TransliterationRule {
 public:
  virtual ~TransliterationRule() = default;
  // Maps the pack's script to Latin; Latin characters pass through.
  virtual std::string transliterate(std::string_view text) const = 0;
};

// Used when no model can be loaded: finds nothing.
class NoOpNER : public NERModel {
 public:
  std::vector<NERSpan> detect(std::string_view, const std::vector<std::string>&) const override { return {}; }
  static std::shared_ptr<const NERModel> instance();
};

// The whole trimmed text is the surname.
class NoOpNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

using NERModelLoader = std::function<std::shared_ptr<const NERModel>()>;
using DetectorList = std::vector<std::shared_ptr<const Detector>>;
using AddressNerFilter = std::function<bool(std::string_view)>;
using StructuredAddressFinder = std::function<std::vector<StructuredAddressMatch>(std::string_view)>;

// One language's record. Built once by its pack module and never changed afterwards; only
// what is_available() reports changes over time (models may be installed or removed).
struct LanguagePack {
  std::string code;  // "ru", "en", "es", "de", "it"
  std::string name;  // "Russian", ...
  // Returns the pack's process-wide NER adapter, creating it on first use, or NoOpNER.
  NERModelLoader ner_model_loader;
  std::shared_ptr<const NameParser> name_parser;
  std::shared_ptr<const TransliterationRule> transliteration;  // Russian only
  std::filesystem::path cities_dict;
  std::optional<std::filesystem::path> regions_dict;
  // JSON object whose "forms" holds the legal-form strings stripped from company keys.
  std::filesystem::path legal_forms_dict;
  std::vector<std::string> address_markers;
  std::optional<std::filesystem::path> ui_translations;
  std::optional<std::string> model_package;
  std::vector<std::string> model_required_paths = DEFAULT_MODEL_PATHS;
  std::optional<std::string> alternate_model_package;
  const DateLanguageExtension* date_extension = nullptr;
  DetectorList ner_detectors;
  // Precedence of every detector name the pack emits (merged by conflict resolution).
  std::map<std::string, int> ner_precedence;
  AddressNerFilter address_ner_filter;                  // empty = absent
  StructuredAddressFinder structured_address_finder;    // empty = absent
  std::vector<std::string> phone_regions;
  // Lower-case forms of party-role nouns and contract nouns ("supplier", "поставщика",
  // "agreement"): never by themselves a person, company or address, and cut off the edge
  // of a person span.
  std::vector<std::string> party_roles;

  // True without a model package; otherwise whether the resolver finds the model now.
  // A file-system check only: never loads a model.
  bool is_available() const;
  std::optional<ModelSource> model_source() const;
};

using LanguagePackPtr = std::shared_ptr<const LanguagePack>;

}  // namespace quorvel::language
