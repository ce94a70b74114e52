/*
 * Takes an uploaded document from parsing to a masked output with preview text, and turns stage
 * progress and failures into HTML fragments and server-sent events. start_processing flags a slot
 * and pushes it on the queue; a worker then parses it, runs process_slot and requeues finished
 * documents that still show a newly learnt name. Runs share the session's token mapping under its
 * processing lock, while a slot's changing state is guarded by the slot's own mutex. Parsing,
 * detection and writing hold neither lock. The slot is parsed before process_slot because the
 * output path depends on the parsed format.
 */
#include "webapp/processing.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#include "core/errors.h"
#include "core/parsers/format_detection.h"
#include "core/pipeline.h"
#include "core/text/utf8.h"
#include "core/writers/writer_factory.h"
#include "webapp/app.h"
#include "webapp/crash_log.h"
#include "webapp/renderers.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F give where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matches by dynamic type, which includes subclasses, or by bare class name, so a class of the
// same name in another namespace counts as well.
template <class E>
bool is_error(const std::exception& e, const char* name) {
  return dynamic_cast<const E*>(&e) != nullptr || exception_class_name(e) == name;
}

}  // namespace

// The comparison is exact, so the caller lowers the case first: ".PDF" is refused while ".pdf" is
// accepted.
bool is_supported_upload_suffix(const std::string& suffix) {
  static const char* const kSuffixes[] = {".md", ".csv", ".htm", ".pdf", ".rtf", ".txt", ".docx", ".html", ".xlsx"};
  for (const char* s : kSuffixes)
    if (suffix == s) return true;
  return false;
}

std::set<std::string> skipped_stage_ids_for_path(const fs::path& path) {
  if (lower(path.extension().string()) == ".pdf") return {};
  return {"ocr"};
}

ParsedDocument parse_document(const fs::path& path) {
  std::string format = detect_format(path);
  FormatHandlers handlers = handlers_for_format(format, path);
  return handlers.parser->parse(path);
}

// File-system errors are covered through std::system_error, their base class. Anything outside the
// four caught types, such as std::bad_alloc, still reaches the caller.
std::optional<ParsedDocument> try_parse(const fs::path& path) {
  try {
    return parse_document(path);
  } catch (const QuorvelError&) {
  } catch (const std::system_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

// Only the last extension is replaced: for "a.b.docx" and a writer suffix of ".docx" the result is
// "a.b.anonymized.docx". Without a format the choice is left to default_output_path.
fs::path output_path_for_upload(const fs::path& input, const std::optional<std::string>& format) {
  if (!format) return default_output_path(input);
  std::string suffix = writer_for_format(*format, input.extension().string())->output_suffix();
  return input.parent_path() / (input.stem().string() + ".anonymized" + suffix);
}

std::string read_preview_text(const std::optional<fs::path>& output_path) {
  if (!output_path) return "";
  std::ifstream in(*output_path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  // Validity of the bytes, not the file's suffix, decides whether the output is shown directly or
  // has to be read back through a parser.
  if (utf8::is_valid(bytes)) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);  // as a utf-8-sig reader would
    return bytes;
  }
  auto parsed = try_parse(*output_path);
  if (!parsed) return "";
  std::string out;
  for (std::size_t i = 0; i < parsed->text_blocks.size(); ++i) {
    if (i) out += '\n';
    out += parsed->text_blocks[i].text;
  }
  return out;
}

// Each '[' is tried with the next ']' after it, and the search resumes one character later, so a
// stray bracket hides nothing: in "[x [Person_1]" the first candidate is the whole string and is
// unknown, the second is "[Person_1]".
std::set<std::string> tokens_in_text(std::string_view text, const TokenSummary& summary) {
  std::set<std::string> known;
  for (const auto& entry : summary) known.insert(entry.first);
  std::set<std::string> out;
  for (std::size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    std::size_t close = text.find(']', open);
    // With no ']' after this '[', no later '[' can have one either, so the scan ends.
    if (close == std::string_view::npos) break;
    std::string candidate(text.substr(open, close - open + 1));
    if (known.count(candidate)) out.insert(std::move(candidate));
  }
  return out;
}

// Works in three steps: copy the settings and known names under locks, prepare the document
// without them, then lock the session again to assign tokens and write after releasing it. The
// slot receives its result only at the very end, so an exception on the way leaves the earlier
// result and preview untouched.
std::vector<KnownName> process_slot(App& app, const SessionPtr& session, const SlotPtr& slot) {
  ProcessOptions options;
  {
    // The manager's mutex is taken before the slot's. Code that needs both must keep this order,
    // or two threads could each wait for the other.
    std::lock_guard lock(app.state.session_manager->mutex());
    options.config = session->core_session.config;
    // The exclusion set may grow under the manager's lock (unmasking).
    std::lock_guard slot_lock(slot->mutex);
    options.file_path = slot->input_path;
    std::optional<std::string> format;
    if (slot->parsed) format = slot->parsed->format;
    options.output_path = output_path_for_upload(slot->input_path, format);
    // Languages set on the slot replace the session's for this run only, since options.config is a
    // copy.
    if (!slot->languages.empty()) options.config.languages = slot->languages;
    options.excluded_surfaces = slot->excluded_surfaces;
    options.manual_overrides = slot->overrides;
    slot->stage = "detect";
  }
  options.detectors = app.state.detector_registry.get();
  options.require_language_models = app.state.require_language_models;
  // The mac application always goes on without missing models; elsewhere the stored setting
  // decides.
  options.allow_missing_language_models = app.state.mac_app ? true : app.state.allow_missing_language_models.load();

  // Reading, detection and writing run outside the session's processing lock, so several
  // documents are worked on at once; only token assignment takes it, with the names the
  // session learnt from the documents finished meanwhile, as process_document would.
  std::size_t names_seen = 0;
  {
    std::lock_guard run_lock(session->processing_lock);
    const TokenMapping& mapping = session->core_session.mapping;
    // Remembers how long the name list was, so that the second locked section can tell whether
    // other runs have added to it.
    names_seen = mapping.names().size();
    // The run gets a vector of its own, because another run may extend the session's list once the
    // lock is released. With no names yet the pointer stays unset.
    if (names_seen) options.known_names = std::make_shared<const std::vector<KnownName>>(mapping.names());
    if (!mapping.mask_terms().empty() || !mapping.keep_terms().empty())
      options.terms = std::make_shared<const manual_mask::CompiledTerms>(mapping.mask_terms(), mapping.keep_terms());
  }
  PreparedDocument prepared = prepare_document(options);
  EntityTokenMap tokens;
  TokenSummary summary;
  std::vector<KnownName> learnt;
  {
    std::lock_guard run_lock(session->processing_lock);
    TokenMapping& mapping = session->core_session.mapping;
    // If 3 names were seen at the start and other runs have since added 2, the list now holds 5,
    // and the prepared document is given them before any token is assigned.
    if (mapping.names().size() > names_seen) add_known_names(options, prepared, mapping.names());
    // Measured after the catch-up, so that names from other runs are not reported as learnt here.
    // With 5 names before and 6 after assignment, learnt holds just the entry at index 5. This
    // relies on new names being appended at the end.
    const std::size_t before = mapping.names().size();
    tokens = assign_tokens(prepared.entities, session->core_session);
    learnt.assign(mapping.names().begin() + static_cast<std::ptrdiff_t>(before), mapping.names().end());
    // Taken while the lock is still held, so the summary matches the tokens just assigned and not
    // those of a later run.
    summary = mapping.by_token();
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->stage = "write";
  }
  ProcessingResult result = write_document(options, prepared, tokens);
  result.token_mapping_summary = std::move(summary);
  // The path and the shown tokens are read from result here because it is moved into the slot
  // below.
  std::optional<fs::path> output = fs::path(result.output_path);
  std::string preview = read_preview_text(output);
  std::set<std::string> shown = tokens_in_text(preview, result.token_mapping_summary);
  // One lock covers all the fields, so a reader that sees "preview" also finds the matching
  // result, path, text and tokens.
  std::lock_guard lock(slot->mutex);
  slot->result = std::move(result);
  slot->output_path = output;
  slot->anonymized_text = std::move(preview);
  slot->shown_tokens = std::move(shown);
  slot->status = "preview";
  slot->stage = "done";
  return learnt;
}

// Runs on the caller's thread instead of the queue and leaves processing_task alone. The fresh
// parse is stored first because process_slot reads the format from it.
void rerun_slot(App& app, const SlotPtr& slot, const std::string& phase) {
  try {
    std::filesystem::path input;
    {
      std::lock_guard lock(slot->mutex);
      input = slot->input_path;
      slot->stage = "parse";
    }
    ParsedDocument parsed = parse_document(input);
    {
      std::lock_guard lock(slot->mutex);
      slot->parsed = std::move(parsed);
      slot->text_released = false;
    }
    process_slot(app, app.state.session_manager->current(), slot);
  } catch (const std::exception& e) {
    log_processing_crash(app, slot, phase, std::current_exception());
    std::cerr << "quorvel: " << phase << " rerun failed: " << exception_class_name(e) << "\n";
    std::lock_guard lock(slot->mutex);
    slot->status = "error";
    slot->stage = "error";
    // The slot and the error stream get the class name without the exception's message, which
    // could quote the input.
    slot->error = exception_class_name(e);
    throw HttpError(500, "processing failed");
  }
}

namespace {

// The output's text still holds a name its run did not mask.
bool mentions_any(const std::string& text, const std::vector<KnownName>& names) {
  // An empty name has to be skipped, since find would report it in every text and rerun every
  // finished document. The match is a plain substring: "Ann" is also found in "Annex", which costs
  // an extra run but misses nothing.
  for (const auto& name : names)
    if (!name.text.empty() && text.find(name.text) != std::string::npos) return true;
  return false;
}

// Counts the bytes of the block texts alone; line endings and offset maps are not part of the held
// size.
std::size_t text_bytes(const ParsedDocument& doc) {
  std::size_t n = 0;
  for (const auto& b : doc.text_blocks) n += b.text.size();
  return n;
}

// Past the budget, the finished documents that finished first let their parsed text go.
void bound_held_text(App& app, const SessionPtr& session, const SlotPtr& just_finished) {
  std::vector<SlotPtr> slots;
  {
    // The list is copied so that the manager's mutex is free again before the slots are locked one
    // by one.
    std::lock_guard lock(app.state.session_manager->mutex());
    slots = session->documents;
  }
  std::size_t held = 0;
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    if (slot->parsed && !slot->text_released) held += text_bytes(*slot->parsed);
  }
  const std::size_t budget = app.state.held_text_budget.load();
  for (const auto& slot : slots) {
    // Slots are released in list order until the total fits. With a budget of 100 and idle slots
    // of 60 and 50, the first is emptied, 50 remain held and the second keeps its text.
    if (held <= budget) return;
    if (slot == just_finished) continue;
    std::lock_guard lock(slot->mutex);
    // A slot that is queued, running or not in "preview" keeps its text, because a run or an error
    // display may still be using its state.
    if (!slot->parsed || slot->text_released || slot->processing_task || slot->status != "preview") continue;
    held -= text_bytes(*slot->parsed);
    // Only the bulky members are emptied. slot->parsed itself stays set, so its format can still
    // be read.
    slot->parsed->text_blocks = {};
    slot->parsed->line_endings = {};
    slot->parsed->html_offset_map = {};
    // Keeps the slot from being counted or emptied again and tells ensure_parsed_text that the
    // upload must be parsed anew.
    slot->text_released = true;
  }
}

void queue_mentions(App& app, const SessionPtr& session, const SlotPtr& slot, const std::vector<KnownName>& learnt) {
  std::vector<SlotPtr> others;
  {
    std::lock_guard lock(app.state.session_manager->mutex());
    others = session->documents;
  }
  for (const auto& other : others) {
    if (other == slot) continue;
    {
      std::lock_guard lock(other->mutex);
      if (other->processing_task || other->status != "preview") continue;
      // Looks at the masked output, so a document whose run already knew the names does not match
      // and is not queued again. Together with the rule that only newly learnt names lead here,
      // this lets the chain of reruns come to an end.
      if (!mentions_any(other->anonymized_text, learnt)) continue;
    }
    // start_processing locks the same slot mutex itself, so it is called after the scope above has
    // released it.
    start_processing(app, session, other);
  }
}

// One run of the queue: "processing", parse, process_slot, then "preview" or "error".
void run_queued_slot(App& app, const SessionPtr& session, const SlotPtr& slot) {
  // A thread of its own: it translates in the default language.
  set_lang(kDefaultLanguage);
  // Comparing the pointers also catches the case where the id is gone or now belongs to a
  // different slot.
  if (app.state.session_manager->find_slot(slot->doc_id) != slot) {
    // Cleared or reset while it waited: nothing of it is read or written.
    std::lock_guard lock(slot->mutex);
    // Cleared on this early exit too, otherwise the slot would look busy for good and
    // start_processing would ignore it.
    slot->processing_task = false;
    return;
  }
  std::vector<KnownName> learnt;
  try {
    fs::path input;
    {
      std::lock_guard lock(slot->mutex);
      slot->status = "processing";
      slot->stage = "parse";
      slot->error.reset();
      input = slot->input_path;
    }
    ParsedDocument parsed = parse_document(input);
    {
      std::lock_guard lock(slot->mutex);
      slot->parsed = std::move(parsed);
      slot->text_released = false;
    }
    learnt = process_slot(app, session, slot);
    if (app.state.session_manager->find_slot(slot->doc_id) != slot) {
      // Cleared while it ran: its output goes with the rest of the session's files.
      std::lock_guard lock(slot->mutex);
      std::error_code ec;
      // The error_code form does not throw, so a file that is already gone does not turn a cleared
      // document into a failed one.
      if (slot->output_path) fs::remove(*slot->output_path, ec);
      // With the names dropped, a document that was cleared does not make others run again.
      learnt.clear();
    }
  } catch (...) {
    // Everything is caught here, because an exception leaving this function would skip the reset
    // of processing_task below.
    log_processing_crash(app, slot, "processing", std::current_exception());
    fail_slot(slot, std::current_exception(), *app.state.catalogs);
  }
  // A name this document taught the session is masked in the documents finished before it
  // too: those that mention it run again (as a matter on the command line reads every file
  // before it writes any). They are queued before this run counts as ended, so the session
  // never looks idle in between.
  if (!learnt.empty()) queue_mentions(app, session, slot, learnt);
  {
    std::lock_guard lock(slot->mutex);
    slot->processing_task = false;
  }
  bound_held_text(app, session, slot);
}

}  // namespace

// Keeps a reference to app, which therefore has to outlive the queue and its workers.
ProcessingQueue::ProcessingQueue(App& app) : app_(app) {}

// The new limit is applied at the next push. Workers already running go on until the queue is
// empty, even if the limit was lowered. A value of 0 becomes 1, since with 0 no push would start a
// worker.
void ProcessingQueue::set_parallel(unsigned n) {
  std::lock_guard lock(mutex_);
  parallel_ = std::max(1u, n);
}

void ProcessingQueue::stop() {
  std::deque<std::pair<SessionPtr, SlotPtr>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Emptying the queue is what ends the workers: each finishes its current run, finds nothing
    // waiting and returns. The dropped slots are unflagged after the queue's mutex is released.
    dropped.swap(waiting_);
  }
  for (const auto& [session, slot] : dropped) {
    std::lock_guard lock(slot->mutex);
    slot->processing_task = false;
  }
}

void ProcessingQueue::push(SessionPtr session, SlotPtr slot) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      std::lock_guard slot_lock(slot->mutex);
      slot->processing_task = false;
      return;
    }
    waiting_.emplace_back(std::move(session), std::move(slot));
    if (running_ < parallel_) {
      // The place is counted before the thread exists and under the same lock as the check, so two
      // pushes at once cannot both take the last one. With 2 of 2 running, the entry just waits
      // for a worker to reach it.
      ++running_;
      start = true;
    }
  }
  if (!start) return;
  try {
    // Started without the mutex held, because work() locks it first.
    app_.start_worker([this] { work(); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    // Gives back the place counted above; otherwise each failed start would leave one worker fewer
    // for good.
    --running_;
    throw;
  }
}

void ProcessingQueue::work() {
  while (true) {
    std::pair<SessionPtr, SlotPtr> next;
    {
      std::lock_guard lock(mutex_);
      // The empty check and the decrement share one lock, so no entry is stranded: a push either
      // comes first and is seen here, or comes later, finds the lower count and starts a new
      // worker.
      if (waiting_.empty()) {
        --running_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    run_queued_slot(app_, next.first, next.second);
  }
}

void start_processing(App& app, const SessionPtr& session, const SlotPtr& slot) {
  {
    std::lock_guard lock(slot->mutex);
    if (slot->processing_task) return;  // already waiting or running: that run reads the latest state
    slot->processing_task = true;
    slot->stage = "queued";
  }
  try {
    // Called with the slot's mutex released, because push locks it when the queue has been
    // stopped.
    app.state.processing_queue->push(session, slot);
  } catch (...) {
    std::lock_guard lock(slot->mutex);
    // Undoes the flag so that a later call can queue the slot again.
    slot->processing_task = false;
    throw;
  }
}

void ensure_parsed_text(const SlotPtr& slot) {
  fs::path input;
  {
    std::lock_guard lock(slot->mutex);
    if (!slot->text_released) return;
    input = slot->input_path;
  }
  auto parsed = try_parse(input);
  if (!parsed) return;
  std::lock_guard lock(slot->mutex);
  // Checked again because the lock was dropped for the parse: a run may have stored a newer
  // document meanwhile, and that one is kept.
  if (!slot->text_released) return;
  slot->parsed = std::move(*parsed);
  slot->text_released = false;
}

std::string exception_class_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. If demangling
  // fails, the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  auto lt = name.find('<');
  // The last "::" is looked for only before the template arguments, which may hold namespaces of
  // their own: "a::Box<b::C>" gives "Box<b::C>", not "C>".
  std::string head = lt == std::string::npos ? name : name.substr(0, lt);
  auto colon = head.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

void fail_slot(const SlotPtr& slot, const std::exception_ptr& failure, Catalogs& catalogs, const std::string& lang) {
  // Worked out before locking, since it writes to the error stream and looks up translations.
  PublicError pe = public_error(failure, catalogs, lang);
  std::lock_guard lock(slot->mutex);
  slot->stage = "error";
  slot->error = pe.message;
  slot->error_category = pe.category;
  slot->status = "error";
}

// Rethrows the failure to get its type back, so the pointer must not be null. Category and text
// are chosen separately: a ParseError whose message contains "decrypt" gets the category
// "password", yet its text may be just the class name.
PublicError public_error(const std::exception_ptr& failure, Catalogs& catalogs, const std::string& lang) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    const std::string cls = exception_class_name(e);
    const std::string message = e.what();
    const bool missing_model = is_error<MissingLanguageModelError>(e, "MissingLanguageModelError");
    // The failure goes to the error stream (the desktop host sanitises it); the page only
    // ever sees the fixed public sentence or the class name.
    if (!missing_model) std::cerr << "quorvel: processing failed: " << cls << ": " << message << "\n";

    std::string category = "crash";
    std::string lowered = lower(message);
    if (missing_model)
      category = "missing_model";
    else if (is_error<EncryptedFileError>(e, "EncryptedFileError") || lowered.find("password") != std::string::npos ||
             lowered.find("encrypted") != std::string::npos || lowered.find("decrypt") != std::string::npos)
      category = "password";

    std::string text;
    // The first match wins. The two ParseError cases are told apart by wording in the message, so
    // changing that wording in the parser would reduce the text to the class name.
    if (is_error<OcrUnavailableError>(e, "OcrUnavailableError")) {
      text =
          "PDF contains scanned pages, but Tesseract OCR is not installed with English and Russian language packs. "
          "Install: macOS: brew install tesseract tesseract-lang; Ubuntu/Debian: sudo apt install tesseract-ocr "
          "tesseract-ocr-eng tesseract-ocr-rus; Windows: winget install UB-Mannheim.TesseractOCR.";
    } else if (is_error<ParseError>(e, "ParseError") && message.find("no text layer") != std::string::npos) {
      text = "PDF has no text layer; scanned PDFs require OCR and are not supported yet.";
    } else if (is_error<ParseError>(e, "ParseError") &&
               message.find("OCR page extraction is not implemented yet") != std::string::npos) {
      text =
          "OCR is installed, but scanned PDF recognition is not implemented yet in this version. This PDF requires "
          "the next OCR extraction update.";
    } else if (is_error<EncryptedFileError>(e, "EncryptedFileError")) {
      text = "The file is encrypted or password-protected and cannot be processed.";
    } else if (missing_model) {
      std::string codes;
      // The cast fails when the error was matched by name alone; the list of codes is then empty.
      // Otherwise "en" and "ru" become "EN, RU".
      if (auto* m = dynamic_cast<const MissingLanguageModelError*>(&e)) {
        for (const auto& code : m->languages()) {
          if (!codes.empty()) codes += ", ";
          std::string up = code;
          for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          codes += up;
        }
      }
      text = catalogs.t_in(lang, "processing.error.model_required", {{"languages", codes}});
    } else if (is_error<UnsupportedFormatError>(e, "UnsupportedFormatError")) {
      text = "Unsupported file type.";
    } else {
      text = cls;
    }
    return {text, category};
  } catch (...) {
    std::cerr << "quorvel: processing failed with a non-standard exception\n";
    return {"Exception", "crash"};
  }
}

std::string render_event(const std::string& active, int entity_count, double progress,
                         const std::set<std::string>& skipped, Catalogs& catalogs) {
  // An id that matches no entry of kStages counts as the first stage.
  int active_index = 0;
  for (std::size_t i = 0; i < kStages.size(); ++i)
    if (active == kStages[i].id) active_index = static_cast<int>(i);
  std::string rows;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    const Stage& s = kStages[i];
    const char* state;
    const char* icon;
    // Tested before the position, so a skipped stage never appears as done or active.
    if (skipped.count(s.id)) {
      state = "skipped";
      icon = "-";
    } else if (static_cast<int>(i) < active_index) {
      state = "done";
      icon = "\u2713";
    } else if (static_cast<int>(i) == active_index) {
      state = "active";
      icon = "\u25CF";
    } else {
      state = "todo";
      icon = "\u00B7";
    }
    if (!rows.empty()) rows += '\n';
    rows += std::string("<div class=\"stage ") + state + "\"><span class=\"ic\">" + icon + "</span> " +
            html_escape(catalogs.t(s.message_key)) + "</div>";
  }
  // The 6 is the size of kStages and has to change with it. With "ner" active (index 3) and
  // progress 0.5 the bar shows 3.5 / 6, cut to 58 percent; the last stage at progress 1 gives 100.
  int percent = static_cast<int>((active_index + progress) / 6 * 100);
  return "<div class=\"stages\">" + rows + "</div><div class=\"progress\"><div class=\"bar\" style=\"width:" +
         std::to_string(percent) +
         "%\"></div></div><div style=\"font-size:9px;color:var(--fg-subtle);margin-top:6px\">" +
         html_escape(catalogs.t("processing.entities_found", {{"count", std::to_string(entity_count)}})) + "</div>";
}

std::string html_event(const std::string& message, const std::string& category, const std::string& session_token,
                       bool mac_app, Catalogs& catalogs) {
  // Valid UTF-8 is cut at 300 code points so that no character is split; other input is cut at 300
  // bytes. Escaping comes afterwards, so an entity cannot be cut in half.
  std::string cut = utf8::is_valid(message) ? utf8::substr_cp(message, 0, std::min<int>(300, utf8::length(message)))
                                            : message.substr(0, 300);
  std::string t = html_escape(session_token);
  std::string out = "<div class=\"error-block\" role=\"alert\"><div class=\"ic\" aria-hidden=\"true\">\u2715</div>";
  out += "<div class=\"title\">" + html_escape(catalogs.t("processing.error.title")) + "</div>";
  out += "<div class=\"msg\">" + html_escape(cut) + "</div>";
  out += "<div class=\"hint\">" +
         html_escape(catalogs.t(mac_app ? "processing.error.hint_mac" : "processing.error.hint")) + "</div>";
  out += "<div class=\"action-bar\"><div class=\"spacer\"></div>";
  if (category == "missing_model")
    out += "<button type=\"button\" class=\"btn\" hx-get=\"/settings/languages/modal?t=" + t +
           "\" hx-target=\"body\" hx-swap=\"beforeend\">" + html_escape(catalogs.t("warning.open_language_models")) +
           "</button>";
  if (mac_app)
    out += "<a class=\"btn\" href=\"quorvel://open-log\">" + html_escape(catalogs.t("processing.error.open_log")) + "</a>";
  out += "<button type=\"button\" class=\"btn primary\" hx-post=\"/session/reset?t=" + t +
         "\" hx-target=\"#workspace\" hx-swap=\"innerHTML\">" + html_escape(catalogs.t("processing.error.restart")) +
         "</button></div></div>";
  return out;
}

// The protocol ends a field at a line break, so each line of data needs its own prefix: "a\r\nb"
// becomes "data: a" and "data: b". Empty data still yields one data line. The name must not
// contain a line break.
std::string sse_event(const std::string& name, const std::string& data) {
  std::string out = "event: " + name + "\n";
  std::size_t start = 0;
  while (true) {
    std::size_t nl = data.find('\n', start);
    std::string line = data.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // A carriage return also ends a line in an event stream, so one left before the line feed
    // would break the field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += "data: " + line + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575 gives "1024.0 KB" rather
// than "1.0 MB".
std::string size_human(unsigned long long n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", n);
  } else if (n < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1048576);
  }
  return buf;
}

}  // namespace quorvel::webapp
