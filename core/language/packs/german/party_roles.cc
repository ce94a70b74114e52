/*
 * Builds the list of German party words and related contract terms, in lower case. Two helpers
 * append the inflected forms of a base word to a common vector, and words outside their schemes
 * are written out in full. The list is built on the first call and then shared by reference for
 * the life of the program.
 */
#include "core/language/packs/german/party_roles.h"

#include <string_view>

namespace quorvel::language::german {
namespace {

// Agent nouns in -er (Käufer): genitive -s, dative plural -n, feminine -in and -innen.
void agent_noun(std::vector<std::string>& out, std::string_view base) {
  // "käufer" gives käufer, käufers, käufern, käuferin and käuferinnen. The empty ending adds the
  // base itself.
  for (const char* e : {"", "s", "n", "in", "innen"}) out.push_back(std::string(base) + e);
}

// Weak nouns (Kunde, Lieferant, Bürge): -n or -en in every case but the nominative singular.
void weak_noun(std::vector<std::string>& out, std::string_view base, const char* ending, const char* feminine) {
  // "kunde" with "n" and "kundin" gives kunde, kunden, kundin and kundinnen. The feminine is
  // passed whole because it cannot be made by appending to the base: the final "e" is lost.
  out.push_back(std::string(base));
  out.push_back(std::string(base) + ending);
  out.push_back(std::string(base) + feminine);
  out.push_back(std::string(base) + feminine + "nen");
}

std::vector<std::string> build() {
  std::vector<std::string> w;
  for (const char* s : {"auftraggeber", "auftragnehmer", "käufer", "verkäufer", "mieter", "vermieter", "pächter",
                        "verpächter", "lizenzgeber", "lizenznehmer", "arbeitgeber", "arbeitnehmer", "darlehensgeber",
                        "darlehensnehmer", "kreditgeber", "kreditnehmer", "besteller", "hersteller", "verleiher",
                        "entleiher", "erwerber", "veräußerer", "gesellschafter", "anbieter", "betreiber", "nutzer",
                        "empfänger", "kläger", "antragsteller", "berater", "vertreter", "verwalter", "gläubiger",
                        "schuldner", "bürgschaftsgeber", "sicherungsgeber", "sicherungsnehmer"})
    agent_noun(w, s);
  weak_noun(w, "kunde", "n", "kundin");
  weak_noun(w, "lieferant", "en", "lieferantin");
  weak_noun(w, "bürge", "n", "bürgin");
  weak_noun(w, "zeuge", "n", "zeugin");
  weak_noun(w, "mandant", "en", "mandantin");
  weak_noun(w, "dienstleister", "n", "dienstleisterin");
  // These are added exactly as written, with no endings, so each wanted form needs its own entry.
  for (const char* s : {"partei", "parteien", "vertragspartei", "vertragsparteien", "vertragspartner",
                        "vertragspartnern", "vertragspartners", "beklagte", "beklagten", "beklagter", "angeklagte",
                        "angeklagten", "angeklagter", "gesellschaft", "unternehmen", "unternehmens", "gericht",
                        "gerichts", "vertrag", "vertrags", "vertrages", "verträge", "vereinbarung", "anlage",
                        "anlagen", "anhang", "leistungen", "mietsache", "mietobjekt", "kaufsache"})
    w.push_back(s);
  return w;
}

}  // namespace

const std::vector<std::string>& party_roles() {
  // Initialised once, even when several threads make the first call together.
  static const std::vector<std::string> words = build();
  return words;
}

}  // namespace quorvel::language::german
