#include "core/detection/table_columns.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/regex_detectors/pattern_detector.h"
#include "core/language/common_words.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::table_columns {
namespace {

// ---- Cells ---------------------------------------------------------------------------------

constexpr int kMaxTypedCell = 200;      // code points; longer cells are prose, not a value
constexpr int kMaxMajorityCell = 64;    // the majority rule reads short values only
constexpr int kMaxMajorityAverage = 40;
constexpr int kMaxIdentifierCell = 40;
constexpr int kMaxNeutralValue = 40;
constexpr std::size_t kHeaderSearchRows = 5;

const std::unordered_set<std::string>& placeholders() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    for (const char* p : {"n a", "na", "none", "null", "nil", "unknown", "tbd", "x", "нет", "не указан",
                          "не указано", "неизвестно", "keine", "keiner", "unbekannt", "ninguno", "desconocido",
                          "nessuno", "sconosciuto"})
      s.insert(normalize_header(p));
    return s;
  }();
  return set;
}

struct Trimmed {
  std::size_t byte_start = 0, byte_end = 0;
  int cp_start = 0, cp_end = 0;
  int length() const { return cp_end - cp_start; }
};

Trimmed trimmed_range(const std::string& text) {
  std::string_view t = unicode::trim(text);
  Trimmed r;
  if (t.empty()) return r;
  r.byte_start = static_cast<std::size_t>(t.data() - text.data());
  r.byte_end = r.byte_start + t.size();
  r.cp_start = static_cast<int>(utf8::length(std::string_view(text).substr(0, r.byte_start)));
  r.cp_end = r.cp_start + static_cast<int>(utf8::length(t));
  return r;
}

struct Shape {
  int letters = 0, digits = 0, spaces = 0, other = 0;
  bool at = false;
};

Shape shape_of(std::string_view text) {
  Shape s;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::next(text, pos);
    if (unicode::is_digit(cp)) ++s.digits;
    else if (unicode::is_letter(cp)) ++s.letters;
    else if (unicode::is_space(cp)) ++s.spaces;
    else if (cp == U'@') s.at = true;
    else if (cp != U'-' && cp != U'.' && cp != U'/') ++s.other;
  }
  return s;
}

// A value a column of `type` can hold: not a placeholder, and the characters the type needs.
bool fits(TokenType type, std::string_view text, int length) {
  if (length > kMaxTypedCell) return false;
  const std::string folded = normalize_header(text);
  if (folded.empty() || placeholders().count(folded)) return false;
  const Shape s = shape_of(text);
  switch (type) {
    // A label in the column ("Total", "Summe", "Итого") is no name.
    case TokenType::PERSON:
    case TokenType::COMPANY: return s.letters > 0 && !is_header_phrase(text);
    case TokenType::EMAIL: return s.letters > 0;
    case TokenType::PHONE: return s.digits >= 5;
    case TokenType::DATE: return s.digits > 0;
    case TokenType::NUMBER: return s.digits >= 4 && length <= kMaxIdentifierCell;
    default: return true;
  }
}

// The shape of an identifier: a short run of letters, digits and - . / with a few spaces.
bool identifier_shaped(std::string_view text, int length) {
  if (length > kMaxIdentifierCell) return false;
  const Shape s = shape_of(text);
  return s.digits >= 4 && s.other == 0 && !s.at && s.spaces <= 4;
}

// ---- Tables --------------------------------------------------------------------------------

struct Cell {
  int col = 0;
  std::span<const std::size_t> blocks;  // block positions; several paragraphs of one DOCX cell
  std::string_view single;              // the trimmed text of a one-block cell
  std::string joined;                   // the blocks' trimmed texts joined by spaces, otherwise
  std::string_view text() const { return blocks.size() == 1 ? single : std::string_view(joined); }
};

struct Row {
  int row = 0;
  std::vector<Cell> cells;  // non-empty cells, by column
};

struct Table {
  std::vector<std::size_t> order;  // block positions in (row, col) order; cells point into it
  std::vector<Row> rows;
};

// The non-empty cells of every table, rows and cells in order.
std::vector<Table> collect_tables(const std::vector<TextBlock>& blocks) {
  struct Slot {
    int row, col;
    std::size_t block;
  };
  std::unordered_map<std::string_view, std::size_t> table_index;
  std::vector<std::vector<Slot>> slots;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& ref = blocks[i].table;
    if (!ref || unicode::trim(blocks[i].text).empty()) continue;
    auto [it, added] = table_index.emplace(ref->table_id(), slots.size());
    if (added) slots.emplace_back();
    slots[it->second].push_back(Slot{ref->row(), ref->col(), i});
  }
  std::vector<Table> tables(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    auto& table = slots[k];
    // Parsers emit cells row by row already; the stable sort is for those that do not.
    std::stable_sort(table.begin(), table.end(),
                     [](const Slot& a, const Slot& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); });
    Table& out = tables[k];
    out.order.reserve(table.size());
    for (const Slot& s : table) out.order.push_back(s.block);
    for (std::size_t i = 0; i < table.size();) {
      std::size_t j = i + 1;
      while (j < table.size() && table[j].row == table[i].row && table[j].col == table[i].col) ++j;
      if (out.rows.empty() || out.rows.back().row != table[i].row) out.rows.push_back(Row{table[i].row, {}});
      Cell& cell = out.rows.back().cells.emplace_back();
      cell.col = table[i].col;
      cell.blocks = std::span<const std::size_t>(out.order.data() + i, j - i);
      if (j - i == 1) {
        cell.single = unicode::trim(blocks[table[i].block].text);
      } else {
        for (std::size_t k2 = i; k2 < j; ++k2) {
          if (!cell.joined.empty()) cell.joined += ' ';
          cell.joined += unicode::trim(blocks[table[k2].block].text);
        }
      }
      i = j;
    }
  }
  return tables;
}

struct Pass {
  const std::vector<TextBlock>& blocks;
  std::vector<Entity>& entities;
  // The detectors' findings by block, grouped in one array: those of block b are
  // grouped_[first_[b] .. first_[b + 1]). This pass's own are kept apart, by block.
  std::vector<std::size_t> first_;
  std::vector<std::size_t> grouped_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> own_;
  std::vector<bool> dropped;
  std::vector<Entity> added;

  struct Virtual {
    std::size_t block;
    std::string label;
  };
  std::vector<Virtual> identifier_cells;
  std::unordered_set<std::size_t> identifier_blocks;

  Pass(const std::vector<TextBlock>& b, std::vector<Entity>& e) : blocks(b), entities(e) {
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) position.emplace(blocks[i].block_id, i);
    constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    std::vector<std::size_t> block_of(entities.size(), kNowhere);
    first_.assign(blocks.size() + 1, 0);
    for (std::size_t i = 0; i < entities.size(); ++i) {
      auto it = position.find(entities[i].span().block_id());
      if (it == position.end()) continue;
      block_of[i] = it->second;
      ++first_[it->second + 1];
    }
    for (std::size_t k = 0; k < blocks.size(); ++k) first_[k + 1] += first_[k];
    grouped_.resize(first_.back());
    std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (block_of[i] != kNowhere) grouped_[next[block_of[i]]++] = i;
    dropped.assign(entities.size(), false);
  }

  const Entity& entity(std::size_t i) const { return i < entities.size() ? entities[i] : added[i - entities.size()]; }
  bool live(std::size_t i) const { return i >= entities.size() || !dropped[i]; }

  // Calls f(index) for every live finding in block b, the detectors' and this pass's.
  template <class F>
  void each(std::size_t b, F f) const {
    for (std::size_t k = first_[b]; k < first_[b + 1]; ++k)
      if (live(grouped_[k])) f(grouped_[k]);
    if (auto it = own_.find(b); it != own_.end())
      for (std::size_t i : it->second) f(i);
  }

  void add(std::size_t block, Entity e) {
    own_[block].push_back(entities.size() + added.size());
    added.push_back(std::move(e));
  }

  // Gives `type` to the trimmed text of each block of the cell that nothing else claimed; a
  // partial finding of the same type is widened to the whole block.
  void mark(const Cell& cell, TokenType type) {
    for (std::size_t b : cell.blocks) {
      const std::string& text = blocks[b].text;
      const Trimmed t = trimmed_range(text);
      const std::string_view value(text.data() + t.byte_start, t.byte_end - t.byte_start);
      if (t.length() == 0 || !fits(type, value, t.length())) continue;
      std::vector<std::size_t> overlapping;
      each(b, [&](std::size_t i) {
        const TextSpan& s = entity(i).span();
        if (s.start() < t.cp_end && t.cp_start < s.end()) overlapping.push_back(i);
      });
      if (!overlapping.empty() && !widen(overlapping, type, t)) continue;
      add(b, Entity(type, std::string(value), TextSpan(blocks[b].block_id, t.cp_start, t.cp_end),
                    std::string(kDetectorName)));
    }
  }

  // Whether findings of a name or address in a cell are one partial finding (perhaps from
  // several detectors: they share a common stretch) that the column's type may widen to the
  // whole cell; they are dropped if so. Another type, a finding of the whole cell, findings
  // that are apart ("Laura Whitfield, Derek Banks") or this pass's own are left alone.
  bool widen(const std::vector<std::size_t>& overlapping, TokenType type, const Trimmed& t) {
    if (type != TokenType::PERSON && type != TokenType::COMPANY && type != TokenType::ADDRESS) return false;
    int latest_start = t.cp_start, earliest_end = t.cp_end;
    for (std::size_t i : overlapping) {
      if (i >= entities.size()) return false;
      const Entity& e = entities[i];
      // A street may carry a person's or a company's name: in an address column those
      // findings are part of the address.
      const bool same = e.type() == type || (type == TokenType::ADDRESS && (e.type() == TokenType::PERSON ||
                                                                            e.type() == TokenType::COMPANY));
      if (!same || (e.span().start() <= t.cp_start && e.span().end() >= t.cp_end)) return false;
      latest_start = std::max(latest_start, e.span().start());
      earliest_end = std::min(earliest_end, e.span().end());
    }
    if (latest_start >= earliest_end) return false;
    for (std::size_t i : overlapping) dropped[i] = true;
    return true;
  }

  // Neutral columns keep their text: a short value the models took whole for a name,
  // company or address ("Wire", "Legal") is not one. A name inside a longer value
  // ("Contract with Ivan Petrov" under "Title") stays found.
  void clear_soft(const Cell& cell) {
    for (std::size_t b : cell.blocks) {
      const Trimmed t = trimmed_range(blocks[b].text);
      if (t.length() > kMaxNeutralValue) continue;
      each(b, [&](std::size_t i) {
        if (i >= entities.size()) return;
        const Entity& e = entities[i];
        const TokenType type = e.type();
        const bool soft = type == TokenType::PERSON || type == TokenType::COMPANY || type == TokenType::ADDRESS;
        if (soft && e.span().start() <= t.cp_start && e.span().end() >= t.cp_end) dropped[i] = true;
      });
    }
  }

  // A label is never personal data: a detector's finding in a cell whose text is itself a
  // lexicon phrase ("Name" taken for a person, "Адрес" for an address, a total row's "Summe")
  // is dropped. Anything else in the cell ("Client Ivanov") keeps its findings.
  void clear_label(const Cell& cell) {
    for (std::size_t b : cell.blocks)
      each(b, [&](std::size_t i) {
        if (i < entities.size() && is_header_phrase(entities[i].text())) dropped[i] = true;
      });
  }

  // A header row holds column names: a name, company or address finding in any of its cells
  // made only of header words and common words ("Contact person", "Rolle", "Registered
  // office") is dropped. A name there ("Client Ilsa Varn") keeps its finding.
  void clear_header_cell(const Cell& cell) {
    for (std::size_t b : cell.blocks)
      each(b, [&](std::size_t i) {
        if (i >= entities.size()) return;
        const Entity& e = entities[i];
        const TokenType type = e.type();
        if (type != TokenType::PERSON && type != TokenType::COMPANY && type != TokenType::ADDRESS) return;
        if (only_label_words(e.text())) dropped[i] = true;
      });
  }

  static bool only_label_words(std::string_view text) {
    const auto words = unicode::folded_runs(text, unicode::is_letter);
    if (words.empty()) return false;
    return std::all_of(words.begin(), words.end(), [](const std::string& w) {
      if (is_header_word(normalize_header(w))) return true;
      for (const char* code : {"en", "de", "es", "it", "ru"})
        if (language::common_words(code).contains(w)) return true;
      return false;
    });
  }

  void apply_meaning(const HeaderMeaning& meaning, const Cell& cell) {
    switch (meaning.kind) {
      case HeaderKind::kTyped: mark(cell, meaning.type); break;
      case HeaderKind::kNeutral: clear_soft(cell); break;
      case HeaderKind::kIdentifier:
        for (std::size_t b : cell.blocks)
          if (identifier_blocks.insert(b).second) identifier_cells.push_back(Virtual{b, meaning.label});
        break;
    }
  }

  // The single type whose findings cover at least half of the cell, if any.
  std::optional<TokenType> found_type(const Cell& cell) const {
    if (cell.blocks.size() != 1) return std::nullopt;
    const std::size_t b = cell.blocks[0];
    const Trimmed t = trimmed_range(blocks[b].text);
    std::optional<TokenType> type;
    bool mixed = false;
    int covered = 0;
    each(b, [&](std::size_t i) {
      const Entity& e = entity(i);
      if (type && *type != e.type()) mixed = true;
      type = e.type();
      covered += std::max(0, std::min(e.span().end(), t.cp_end) - std::max(e.span().start(), t.cp_start));
    });
    if (!type || mixed || covered * 2 < t.length()) return std::nullopt;
    return type;
  }

  void majority(const std::vector<const Cell*>& column) {
    if (column.size() < 3) return;
    long total_length = 0;
    std::unordered_map<int, int> counts;
    for (const Cell* c : column) {
      const int length = static_cast<int>(utf8::length(c->text()));
      if (length > kMaxMajorityCell) return;
      total_length += length;
      if (auto t = found_type(*c)) ++counts[static_cast<int>(*t)];
    }
    if (total_length > static_cast<long>(kMaxMajorityAverage) * static_cast<long>(column.size())) return;
    for (const auto& [type_index, count] : counts) {
      const auto type = static_cast<TokenType>(type_index);
      if (count < 2 || count * 2 <= static_cast<int>(column.size())) continue;
      if (type == TokenType::CRYPTO || type == TokenType::DATA) return;
      for (const Cell* c : column)
        if (!found_type(*c)) mark(*c, type);
      return;
    }
  }

  // Runs the pattern detectors over "label: value" for every identifier cell; keeps what
  // they find inside the value. A cell still without findings that looks like an
  // identifier is taken as a number.
  void read_identifier_cells(const std::vector<DetectorPtr>& readers, const DetectionContext& context) {
    if (identifier_cells.empty()) return;
    std::vector<TextBlock> shown;
    std::vector<int> prefix_length;
    shown.reserve(identifier_cells.size());
    std::unordered_map<std::string_view, std::size_t> cell_of;
    cell_of.reserve(identifier_cells.size());
    for (std::size_t k = 0; k < identifier_cells.size(); ++k) {
      const auto& v = identifier_cells[k];
      const TextBlock& block = blocks[v.block];
      std::string prefix = v.label + ": ";
      prefix_length.push_back(static_cast<int>(utf8::length(prefix)));
      shown.push_back(TextBlock{block.block_id, prefix + block.text, {}, std::nullopt});
      cell_of.emplace(block.block_id, k);
    }
    for (const auto& reader : readers) {
      for (const Entity& e : reader->detect(shown, context)) {
        auto it = cell_of.find(e.span().block_id());
        if (it == cell_of.end()) continue;
        const int shift = prefix_length[it->second];
        if (e.span().start() < shift) continue;  // the finding is (partly) the label
        add(identifier_cells[it->second].block,
            Entity(e.type(), e.text(), TextSpan(e.span().block_id(), e.span().start() - shift, e.span().end() - shift),
                   e.detector(), e.language(), e.normalized_text(), e.confidence()));
      }
    }
    for (const auto& v : identifier_cells) {
      const std::string& text = blocks[v.block].text;
      const Trimmed t = trimmed_range(text);
      const std::string_view value(text.data() + t.byte_start, t.byte_end - t.byte_start);
      if (t.length() == 0 || !identifier_shaped(value, t.length())) continue;
      bool claimed = false;
      each(v.block, [&](std::size_t) { claimed = true; });
      if (!claimed)
        add(v.block, Entity(TokenType::NUMBER, std::string(value), TextSpan(blocks[v.block].block_id, t.cp_start, t.cp_end),
                            std::string(kDetectorName)));
    }
  }

  void finish() {
    std::vector<Entity> kept;
    kept.reserve(entities.size() + added.size());
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (!dropped[i]) kept.push_back(std::move(entities[i]));
    for (auto& e : added) kept.push_back(std::move(e));
    entities = std::move(kept);
  }
};

// Two non-empty cells, the left a label and the right not: "Signatory | Jane Roe",
// "Сумма | 1 000 000" (a neutral label keeps its value's text).
std::optional<HeaderMeaning> form_label(const Row& row) {
  if (row.cells.size() != 2) return std::nullopt;
  auto left = classify_header(row.cells[0].text());
  if (!left || classify_header(row.cells[1].text())) return std::nullopt;
  return left;
}

// The header row: among the first rows, the first of at least two cells in which at least
// half of the cells are known headers. A row shaped like a form row ("Name | Notes") is the
// header only when the table has more rows and none of the others is a form row.
std::optional<std::size_t> header_row(const std::vector<Row>& rows) {
  const std::size_t searched = std::min(rows.size(), kHeaderSearchRows);
  std::size_t form_rows = 0;
  for (std::size_t r = 0; r < searched; ++r)
    if (form_label(rows[r])) ++form_rows;
  for (std::size_t r = 0; r < searched; ++r) {
    const auto& cells = rows[r].cells;
    if (cells.size() < 2) continue;
    if (form_label(rows[r]) && (rows.size() < 3 || form_rows > 1)) continue;
    std::size_t known = 0;
    for (const Cell& c : cells)
      if (classify_header(c.text())) ++known;
    // Half the cells known, or two in a wide row whose other columns the lexicon does not
    // name ("No. | Party | Role | Contact person | Phone | Seat").
    if (known > 0 && (known * 2 >= cells.size() || (known >= 2 && known * 3 >= cells.size()))) return r;
  }
  return std::nullopt;
}

void apply_to_table(const std::vector<Row>& rows, Pass& pass) {
  const std::optional<std::size_t> header = header_row(rows);
  std::unordered_map<int, std::optional<HeaderMeaning>> meaning;  // column -> its header's meaning
  if (header)
    for (const Cell& c : rows[*header].cells) {
      if ((meaning[c.col] = classify_header(c.text()))) pass.clear_label(c);
      pass.clear_header_cell(c);
    }

  std::unordered_map<int, std::vector<const Cell*>> unnamed;  // columns for the majority rule
  std::vector<int> unnamed_order;
  const std::size_t first_body = header ? *header + 1 : 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A label in any row ("Summe" of a total row) is no name either.
    for (const Cell& cell : rows[r].cells) pass.clear_label(cell);
    if (header && r == *header) continue;
    const Row& row = rows[r];
    // Form rows stand above a header or in a table without one; in a body under a header
    // two cells are values ("Client | Sales" under "Type | Department").
    if (!header || r < first_body)
      if (auto label = form_label(row)) pass.apply_meaning(*label, row.cells[1]);
    if (r < first_body) continue;  // title rows above the header
    // Without a header the first row may still be one the lexicon does not know: it is
    // left out of the majority rule rather than typed like the values below it.
    if (!header && r == 0) continue;
    for (const Cell& cell : row.cells) {
      auto it = meaning.find(cell.col);
      if (it != meaning.end() && it->second) {
        pass.apply_meaning(*it->second, cell);
        continue;
      }
      auto [col, added] = unnamed.try_emplace(cell.col);
      if (added) unnamed_order.push_back(cell.col);
      col->second.push_back(&cell);
    }
  }
  for (int col : unnamed_order) pass.majority(unnamed[col]);
}

}  // namespace

std::vector<DetectorPtr> label_readers(const std::vector<DetectorPtr>& active) {
  std::vector<DetectorPtr> out;
  for (const auto& d : active)
    if (dynamic_cast<const patterns::PatternDetector*>(d.get())) out.push_back(d);
  return out;
}

void apply(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
           const std::vector<DetectorPtr>& readers, const DetectionContext& context) {
  const auto tables = collect_tables(blocks);
  if (tables.empty()) return;
  Pass pass(blocks, entities);
  for (const auto& t : tables) apply_to_table(t.rows, pass);
  pass.read_identifier_cells(readers, context);
  pass.finish();
}

}  // namespace quorvel::table_columns
