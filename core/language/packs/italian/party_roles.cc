/*
 * Supplies the pack's fixed list of lower-case Italian words for the parties to contracts and
 * lawsuits, along with courts and common document terms such as "allegato" and "servizi".
 * Singular, plural and feminine forms are separate entries, as in "locatore", "locatori" and
 * "locatrice", because nothing here derives one from another.
 */
#include "core/language/packs/italian/party_roles.h"

namespace quorvel::language::italian {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid and repeated calls build nothing.
const std::vector<std::string>& party_roles() {
  static const std::vector<std::string> words = {
      "parte", "parti", "controparte", "fornitore", "fornitori", "fornitrice", "cliente", "clienti", "committente",
      "committenti", "appaltatore", "appaltatori", "appaltatrice", "subappaltatore", "acquirente", "acquirenti",
      "venditore", "venditori", "venditrice", "compratore", "locatore", "locatori", "locatrice", "conduttore",
      "conduttori", "conduttrice", "locatario", "locataria", "locatari", "garante", "garanti", "fideiussore",
      "fideiussori", "licenziante", "licenzianti", "licenziatario", "licenziataria", "licenziatari",
      "datore di lavoro", "datori di lavoro", "lavoratore", "lavoratori", "lavoratrice", "dipendente",
      "dipendenti", "mutuante", "mutuatario", "mutuataria", "finanziatore", "finanziatrice", "beneficiario",
      "beneficiaria", "mandante", "mandatario", "mandataria", "prestatore", "prestatori", "prestatrice",
      "distributore", "distributrice", "consulente", "consulenti", "società", "ricorrente", "ricorrenti",
      "resistente", "resistenti", "convenuto", "convenuta", "convenuti", "attore", "attrice", "imputato",
      "imputata", "testimone", "testimoni", "tribunale", "corte", "contratto", "contratti", "accordo", "allegato",
      "allegati", "servizi", "prodotti", "immobile"};
  return words;
}

}  // namespace quorvel::language::italian
