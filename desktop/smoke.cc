/*
 * Collects facts about the installed program into one JSON report and derives a verdict from it.
 * Some checks look for shipped files, some exercise a library on a small fixed input, and one
 * sends a generated PDF through the document pipeline. Order matters: the model environment is
 * redirected before anything resolves a model, and the signs of what was loaded are read after the
 * other checks had their chance to load it. An exception that a check does not catch itself ends
 * the run without a report, while the scoped helpers still undo their changes.
 */
#include "desktop/smoke.h"

#include <link.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/detection/base.h"
#include "core/install_paths.h"
#include "core/language/detection.h"
#include "core/language/model_resolver.h"
#include "core/language/packs/registry.h"
#include "core/nlp/pipeline.h"
#include "core/pdf_backends/backend.h"
#include "core/pipeline.h"
#include "core/text/utf8.h"
#include "desktop/backend.h"
#include "webapp/app.h"
#include "webapp/i18n.h"
#include "webapp/processing.h"

namespace quorvel::desktop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A private temporary directory, removed with its contents.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    // mkdtemp rewrites the six X characters in place, so it needs this writable copy. If it fails
    // the constructor throws and the destructor does not run, which is why path_ is set only
    // afterwards.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
  }
  ~ScratchDir() {
    // The error_code overload turns a failed removal into a leftover directory; an exception
    // leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for a scope and puts the old value (or its absence) back.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv refers to
    // storage that setenv may change.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must stay valid until the destructor has used it.
  const char* name_;
  // Empty means the variable was not set. A variable set to "" is held as an empty string and is
  // put back as "", not removed.
  std::optional<std::string> old_;
};

// Finds the fixed probe address by plain substring search, so the PDF check does not depend on
// what the real detectors recognise.
class ProbeDetector : public Detector {
 public:
  const std::string& name() const override {
    static const std::string n = kProbeDetector;
    return n;
  }
  TokenType token_type() const override { return TokenType::EMAIL; }
  // Reports the first occurrence in each block and ignores further ones. The probe PDF holds the
  // address once, so pdf_probe expects exactly one entity overall.
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    const std::string probe = kProbeEmail;
    for (const auto& b : blocks) {
      auto at = b.text.find(probe);
      if (at == std::string::npos) continue;
      utf8::OffsetMap map(b.text);
      out.emplace_back(TokenType::EMAIL, probe,
                       TextSpan(b.block_id, map.code_point(at), map.code_point(at + probe.size())), name());
    }
    return out;
  }
};

bool is_file(const fs::path& p) {
  // With the error_code a missing or unreachable path yields false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool web_resources_ready(const fs::path& resources) {
  return is_file(resources / "templates" / "_layout_head.html") && is_file(resources / "templates" / "upload.html") &&
         is_file(resources / "static" / "app.css") && is_file(resources / "static" / "htmx.min.js");
}

bool shared_mupdf_shipped() {
  auto dir = program_dir();
  if (!dir) return false;
  // The candidates are relative to the program's directory. One that does not exist sets ec, which
  // skips its loop and moves on to the next.
  for (const char* sub : {"../lib", "../lib/quorvel", "../lib/x86_64-linux-gnu/quorvel"}) {
    std::error_code ec;
    for (fs::directory_iterator it(*dir / sub, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("libmupdf", 0) == 0) return true;
  }
  return false;
}

// dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and reports
// through the data pointer. The answer holds for the moment of the call: a library loaded later is
// not seen.
bool shared_mupdf_loaded() {
  bool found = false;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        // A prefix test on the file name, so versioned names such as libmupdf.so.1 match as well.
        // Returning 0 below continues the walk over the remaining objects.
        if (fs::path(name).filename().string().rfind("libmupdf", 0) == 0) *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// A directory that is missing or cannot be read counts as having no source catalogues.
bool source_catalogues_shipped(const fs::path& i18n) {
  std::error_code ec;
  for (fs::directory_iterator it(i18n, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".po") return true;
  return false;
}

// One probe sentence per language; the identifier must tell each apart.
std::vector<std::string> identifier_languages() {
  static const std::vector<std::string> probes = {
      "Договор вступает в силу с момента его подписания сторонами и действует до полного исполнения обязательств.",
      "This agreement enters into force on the date of its signature by both parties and remains in effect.",
      "El presente contrato entra en vigor en la fecha de su firma por ambas partes y permanece vigente.",
      "Il presente contratto entra in vigore alla data della sua sottoscrizione da parte di entrambe le parti.",
      "Dieser Vertrag tritt mit seiner Unterzeichnung durch beide Parteien in Kraft und bleibt bis zur Erfüllung wirksam.",
  };
  // The set drops duplicates and sorts, which smoke_passed relies on when it compares with de, en,
  // es, it, ru in that order. If two probes were taken for the same language, or one for none, the
  // result would have fewer than five entries and the comparison would fail.
  std::set<std::string> seen;
  for (const auto& text : probes)
    if (auto lang = language::classify_language(text)) seen.insert(*lang);
  return {seen.begin(), seen.end()};
}

// Saves `pipeline` below `dir`, loads it back and returns what the loaded copy finds in `text`.
std::vector<nlp::Entity> round_trip(const nlp::Pipeline& pipeline, const fs::path& dir, const std::string& text,
                                    std::optional<nlp::Layout>* layout = nullptr) {
  // The entities come from the loaded copy, not from the pipeline passed in, so whatever save or
  // load loses shows up in the result. The layout is handed out through the pointer only when the
  // caller gave one.
  pipeline.save(dir);
  nlp::Pipeline loaded = nlp::Pipeline::load(dir);
  if (layout) *layout = loaded.layout();
  return loaded.entities(text);
}

bool nlp_roundtrip_ready() {
  ScratchDir tmp("quorvel-mac-nlp-");
  nlp::Pipeline blank = nlp::Pipeline::blank("en");
  blank.add_entity_ruler({{"PERSON", "Alice Example"}});
  auto found = round_trip(blank, tmp.path() / "model", "Alice Example");
  // "Alice Example" has 13 characters, so a match over the whole text runs from 0 to the exclusive
  // end 13.
  return found.size() == 1 && found[0].label == "PERSON" && found[0].start == 0 && found[0].end == 13;
}

bool russian_runtime_ready() {
  ScratchDir tmp("quorvel-mac-nlp-");
  nlp::Pipeline blank = nlp::Pipeline::blank("ru");
  blank.set_layout(nlp::Layout::kRussianNews);
  blank.add_entity_ruler({{"PER", "Иван Петров"}});
  std::optional<nlp::Layout> layout;
  auto found = round_trip(blank, tmp.path() / "model", "Иван Петров", &layout);
  // The three archives are checked by name as well, since a successful reload alone would not show
  // which files the save produced.
  for (const char* part : {"embedding.tar", "morph.tar", "ner.tar"})
    if (!is_file(tmp.path() / "model" / part)) return false;
  // The optional compares unequal to the layout while it is empty, so no separate test for a value
  // is needed.
  return layout == nlp::Layout::kRussianNews && found.size() == 1 && found[0].label == "PER";
}

bool translations_ready(const fs::path& i18n) {
  // Missing file and unparsable file both become nullopt, so a broken catalogue makes the check
  // false instead of ending the whole run.
  auto read = [&](const std::string& lang) -> std::optional<webapp::Catalog> {
    std::ifstream in(i18n / (lang + ".mo"), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      return webapp::parse_mo(bytes);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto ru = read("ru"), en = read("en");
  // Looking up one known key in both languages shows that the entries are usable; a catalogue that
  // merely parses is not enough. The && order keeps the optionals from being dereferenced while
  // empty.
  return ru && en && ru->size() > 0 && en->size() > 0 && ru->gettext("preview.original") == "Оригинал" &&
         en->gettext("preview.original") == "Original";
}

bool phone_runtime_ready() {
  using namespace i18n::phonenumbers;
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  // "US" is the region assumed for numbers without a country code, VALID rejects candidates that
  // merely look possible, and 100 bounds the failed candidates tried before the matcher gives up.
  PhoneNumberMatcher matcher(util, "Call +1 202-555-0147", "US", PhoneNumberMatcher::VALID, 100);
  std::vector<std::string> found;
  while (matcher.HasNext()) {
    PhoneNumberMatch match;
    if (!matcher.Next(&match)) break;
    std::string e164;
    util.Format(match.number(), PhoneNumberUtil::E164, &e164);
    found.push_back(e164);
  }
  // Exactly one match is required: "+1 202-555-0147" must come out in E.164 form, without spaces
  // or hyphens.
  return found == std::vector<std::string>{"+12025550147"};
}

// One blank 300 x 100 page showing "Contact <probe>" in Helvetica, written with qpdf.
void write_probe_pdf(const fs::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  auto font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  auto fonts = QPDFObjectHandle::newDictionary();
  // The key /F1 must equal the font name used by the Tf operator in the content stream below, or
  // the text has no font.
  fonts.replaceKey("/F1", font);
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  // The address goes into a PDF literal string unescaped. That works because it has no parentheses
  // or backslash; a different probe with either would need escaping.
  auto contents =
      QPDFObjectHandle::newStream(&pdf, std::string("BT /F1 12 Tf 20 50 Td (Contact ") + kProbeEmail + ") Tj ET\n");
  auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 100] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  QPDFWriter writer(pdf, path.c_str());
  // A fixed document ID instead of a generated one keeps the probe file the same from run to run.
  writer.setStaticID(true);
  writer.write();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string buffer_text(const std::shared_ptr<Buffer>& buffer) {
  // The size is passed explicitly because stream data may contain zero bytes, which would cut a C
  // string short.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Parses, processes and re-reads the probe PDF, adding its keys to the caller's report. The
// scratch directory lives until the end, so every read of the output must happen inside this
// function.
void pdf_probe(json& report) {
  ScratchDir tmp("quorvel-mac-smoke-");
  const fs::path input = tmp.path() / "probe.pdf";
  write_probe_pdf(input);
  ParsedDocument parsed = webapp::parse_document(input);
  report["webapp_pdf_path_ready"] =
      parsed.format == "pdf" && webapp::output_path_for_upload(input, parsed.format).extension() == ".pdf";

  // The registry holds just the probe detector, which ties the expected entity count to a single
  // address. The options keep a pointer to it, so it must outlive process_document.
  DetectorRegistry registry;
  registry.register_detector(std::make_shared<ProbeDetector>());
  Session session = Session::create(QuorvelConfig{});
  ProcessOptions options;
  options.file_path = input;
  options.output_path = tmp.path() / "probe.anonymized.pdf";
  options.config = session.config;
  options.detectors = &registry;
  ProcessingResult result = process_document(options, session);

  std::error_code ec;
  const bool output_created = fs::is_regular_file(options.output_path, ec) && fs::file_size(options.output_path, ec) > 0;
  std::string extracted;
  std::string streams;
  // Without an output both strings stay empty, which is why source_absent below also requires
  // output_created; otherwise a missing file would look like a successful removal.
  if (output_created) {
    ParsedDocument out = TextLayerQpdfBackend().create_parser()->parse(options.output_path);
    for (std::size_t i = 0; i < out.text_blocks.size(); ++i) extracted += (i ? "\n" : "") + out.text_blocks[i].text;
    QPDF written;
    written.processFile(options.output_path.c_str());
    // Streams are usually compressed, so a search of the file's bytes alone could miss text that
    // is still inside one. Decoding every stream, including those no page refers to, exposes it to
    // the search.
    for (auto& object : written.getAllObjects()) {
      if (!object.isStream()) continue;
      try {
        streams += buffer_text(object.getStreamData(qpdf_dl_all));
      } catch (const std::exception&) {
        streams += buffer_text(object.getRawStreamData());  // undecodable: look at the raw bytes
      }
    }
  }
  const std::string probe = kProbeEmail;
  report["processed"] = result.entities.size() == 1;
  report["entity_count"] = result.entities.size();
  report["output_created"] = output_created;
  report["token_found"] = extracted.find(kProbeToken) != std::string::npos;
  // The address must be missing from three views of the output: the raw file, the decoded streams
  // and the text the parser extracts.
  report["source_absent"] = output_created && read_file(options.output_path).find(probe) == std::string::npos &&
                            streams.find(probe) == std::string::npos && extracted.find(probe) == std::string::npos;
}

}  // namespace

// Stops at the first failing key. A key that is reached but absent makes at() throw, so an
// incomplete report is an error and not a silent pass.
bool smoke_passed(const json& r) {
  // Comparing with a JSON boolean is strict: null, 0 or a string satisfies neither helper.
  auto is_false = [&](const char* k) { return r.at(k) == json(false); };
  auto is_true = [&](const char* k) { return r.at(k) == json(true); };
  for (const char* k : {"mupdf_alias_installed", "mupdf_installed", "catalog_compiler_installed", "mupdf_alias_imported",
                        "mupdf_imported", "catalog_compiler_imported", "allow_fallback", "russian_model_preinstalled"})
    if (!is_false(k)) return false;
  for (const char* k : {"web_resources_ready", "russian_runtime_ready", "nlp_model_roundtrip_ready", "translations_ready",
                        "phone_runtime_ready", "processed", "output_created", "token_found", "source_absent",
                        "webapp_pdf_path_ready"})
    if (!is_true(k)) return false;
  for (const auto& [name, installed] : r.at("language_models").items())
    if (installed != json(false)) return false;
  return r.at("distribution") == kDesktopDistribution && r.at("backend") == "textlayer_qpdf" &&
         r.at("detector_count").get<long long>() >= 1 && r.at("app_version") != "0.0.0" &&
         r.at("language_identifier_languages") == json({"de", "en", "es", "it", "ru"});
}

json run_smoke_check(const std::string& config_path) {
  // Declared before the overrides, so it is destroyed after them: the environment is restored
  // first, and only then does the directory it pointed to disappear.
  ScratchDir empty_models("quorvel-mac-empty-models-");
  EnvOverride model_dir(language::MODEL_DIR_ENV, empty_models.path().string());
  EnvOverride external_only(language::EXTERNAL_ONLY_ENV, "1");

  json report;
  const PdfBackendSettings settings = apply_runtime_config(config_path);
  resolve_pdf_backend(settings);
  report["distribution"] = settings.distribution;
  report["backend"] = settings.backend;
  report["allow_fallback"] = settings.allow_fallback;

  {
    // The application lives only in this block, so it is gone before the remaining checks run. Its
    // session manager is told to clean up while it still exists.
    webapp::AppOptions options;
    options.strict_mode = false;
    options.check_updates = false;
    auto app = webapp::create_app(options);
    report["detector_count"] = app->state.detector_registry->all().size();
    report["app_version"] = app->state.app_version;
    app->state.session_manager->cleanup();
  }

  const fs::path resources = webapp::resource_dir();
  report["web_resources_ready"] = web_resources_ready(resources);
  report["mupdf_installed"] = mupdf_backend_compiled();
  report["mupdf_alias_installed"] = shared_mupdf_shipped();
  report["catalog_compiler_installed"] = source_catalogues_shipped(resources / "i18n");
  // Each value is whether the resolver found the package. With the empty model root in force all
  // four must be false for the verdict.
  json models = json::object();
  for (const char* package : {"en_core_web_lg", "es_core_news_lg", "de_core_news_lg", "it_core_news_lg"})
    models[package] = language::resolve_model_source(package).has_value();
  report["language_models"] = models;
  report["language_identifier_languages"] = identifier_languages();
  report["nlp_model_roundtrip_ready"] = nlp_roundtrip_ready();
  report["translations_ready"] = translations_ready(resources / "i18n");
  report["phone_runtime_ready"] = phone_runtime_ready();
  report["russian_runtime_ready"] = russian_runtime_ready();
  const auto* ru = language::default_registry().for_code("ru");
  // A registry without a Russian pack counts as not preinstalled; the null test must stay ahead of
  // the call.
  report["russian_model_preinstalled"] = ru != nullptr && ru->is_available();
  pdf_probe(report);

  // Whatever the checks above loaded counts too.
  report["mupdf_imported"] = mupdf_backends_created() > 0;
  report["mupdf_alias_imported"] = shared_mupdf_loaded();
  report["catalog_compiler_imported"] = webapp::po_sources_parsed() > 0;
  // Computed last because smoke_passed reads the keys set above, including the load indicators.
  report["passed"] = smoke_passed(report);
  return report;
}

}  // namespace quorvel::desktop
