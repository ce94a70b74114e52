// Text for differential tests: blocks generated from a seed (numbers in every shape the
// detectors meet, in prose, next to near-misses) and, when the shared corpora are present on
// this machine, blocks read from them at test time (never copied into the repository).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/models.h"

namespace quorvel::testing {

// Pieces of text with '#' for a random digit, 'A' for a random capital Latin letter and
// 'Z' for a run of spaces; joined into blocks of 1 to 40 pieces.
inline const std::vector<const char*>& differential_pieces() {
  static const std::vector<const char*> kPieces = {
      // Prose, in the languages of the packs.
      "The Supplier shall deliver the Goods within thirty (30) days.", "Настоящий договор заключён между сторонами.",
      "Der Auftragnehmer verpflichtet sich", "El proveedor se obliga", "Il fornitore si impegna", "and", "или", "see",
      "Section #.#", "Annex #", "clause #(#)", "page ##-## (19##)", "стр. ##", "§ ##", "No.", "№", "(", ")", ",", ";",
      ".", ":", "—", " - ", "/", "%", "$", "€", "руб.", "Tel.", "Тел.:", "phone", "fax", "Telefon",
      // Phones in national and international forms.
      "+7 (###) ###-##-##", "8 (###) ###-##-##", "+7 ### ### ## ##", "8-9##-###-##-##", "+79#########",
      "8 800 ###-##-##", "+44 20 #### ####", "020 7### ####", "(0161) ### ####", "+44 (0)20 7### ####",
      "07### ######", "(###) ###-####", "###-###-####", "+1 ### ### ####", "1-800-###-####", "###.###.####",
      "+1 (###) ###-####", "+49 30 ########", "030 ########", "030/#######", "+49 (0)89 #### ####",
      "017# #######", "+39 06 #### ####", "06 ########", "02 #### ####", "+39 3## ### ####", "0039 06 ########",
      "+44 2071 ####", "+## ### ####", "＋７ ４９５ １２３ ４５ ６７", "٠١٢٣٤٥٦٧٨٩", "(+7) ###-##-##",
      "[###] ###-####", "+7 ### ###-##-##, доб. ###", "(###) ###-#### ext. ##", "(###) ###-#### x##",
      "###-###-#### extension ###", "###-####;ext=##", "###-###-#### #", "### ###-####-##-##", "### / ###-####",
      "tel:+1-###-###-####", "A###########", "###########A", "##########%", "$##########",
      "###-###-####/###-###-####", "###-###-#### - ###-###-####", "###.Z###.####",
      // Dates, times, amounts and identifiers the phone matcher must leave alone or meets.
      "##.##.####", "#-##.##.##", "####-##-## ##:##", "####-##-## ##", "##/##/####", "#/#/##", "####-##-##",
      "## марта #### года", "5 March 2024", "January ##, ####", "#### - # ### ###", "#### – # ###",
      "# ### ###,## RUB", "USD ##,###.##", "ИНН ##########", "ОГРН #############", "р/с ####################",
      "БИК #########", "СНИЛС ###-###-### ##", "IBAN DE## #### #### #### #### ##", "card #### #### #### ####",
      "EIN ##-#######", "CLABE ##################", "серии ## ## № ######", "код подразделения ###-###",
      "Договор № ##/##-A от ##.##.####", "Az. ## O ###/##", "Ref: AA/AA/####/#####", "#", "##", "###", "####",
      "#####", "######", "#######", "########", "#########", "##########", "###########", "############",
      "#############", "##############", "# # # # # # # # # # #", "#-#-#-#-#-#-#-#-#-#", "((##)) ###", "Z", "ZZ",
  };
  return kPieces;
}

inline std::vector<TextBlock> generated_blocks(unsigned seed, std::size_t target_bytes) {
  const auto& pieces = differential_pieces();
  std::mt19937 rng(seed);
  std::vector<TextBlock> blocks;
  std::size_t bytes = 0;
  while (bytes < target_bytes) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += rng() % 5 == 0 ? "" : " ";
      for (const char* p = pieces[rng() % pieces.size()]; *p; ++p) {
        if (*p == '#') text += static_cast<char>('0' + rng() % 10);
        else if (*p == 'A') text += static_cast<char>('A' + rng() % 26);
        else if (*p == 'Z') text.append(1 + rng() % 30, ' ');
        else text += *p;
      }
    }
    bytes += text.size();
    blocks.push_back(TextBlock{"gen/" + std::to_string(blocks.size()), std::move(text), {}, std::nullopt});
  }
  return blocks;
}

// Lines of the shared corpora's raw-text files (news, court judgments, SEC filings) up to
// `max_bytes`; empty when the corpora are not on this machine.
inline std::vector<TextBlock> corpus_blocks(std::size_t max_bytes) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(QUORVEL_SOURCE_DIR).parent_path() / "shared" / "corpora";
  const fs::path fallback = "/work/shared/corpora";
  const fs::path dir = fs::exists(root) ? root : fallback;
  const char* kSources[] = {"ru/nerel", "en/inlegalner", "en/sec-filings"};
  const std::size_t per_source = max_bytes / std::size(kSources);
  std::vector<TextBlock> blocks;
  for (const char* sub : kSources) {
    std::error_code ec;
    if (!fs::is_directory(dir / sub, ec)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / sub, ec))
      if (e.is_regular_file() && (e.path().extension() == ".txt" || e.path().extension() == ".jsonl"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::size_t bytes = 0;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string line;
      while (bytes < per_source && std::getline(in, line)) {
        if (line.empty()) continue;
        bytes += line.size();
        blocks.push_back(TextBlock{"corpus/" + std::to_string(blocks.size()), std::move(line), {}, std::nullopt});
      }
      if (bytes >= per_source) break;
    }
  }
  return blocks;
}

}  // namespace quorvel::testing
