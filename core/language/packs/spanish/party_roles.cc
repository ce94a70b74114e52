/*
 * Supplies the Spanish words for contract and court roles, with some general contract nouns, as a
 * fixed list that the Spanish pack takes into its record.
 */
#include "core/language/packs/spanish/party_roles.h"

namespace quorvel::language::spanish {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Entries are lower case, and no forms are derived from them: "subcontratista" is
// listed without its plural, so each further plural or feminine needs its own entry.
const std::vector<std::string>& party_roles() {
  static const std::vector<std::string> words = {
      "parte", "partes", "contraparte", "proveedor", "proveedores", "proveedora", "cliente", "clientes",
      "comprador", "compradores", "compradora", "vendedor", "vendedores", "vendedora", "contratista",
      "contratistas", "contratante", "contratantes", "subcontratista", "arrendador", "arrendadores",
      "arrendadora", "arrendatario", "arrendatarios", "arrendataria", "fiador", "fiadores", "fiadora", "garante",
      "garantes", "avalista", "licenciante", "licenciantes", "licenciatario", "licenciataria", "licenciatarios",
      "empleador", "empleadores", "empleadora", "empleado", "empleados", "empleada", "trabajador", "trabajadores",
      "trabajadora", "prestador", "prestadora", "prestatario", "prestataria", "prestamista", "acreedor",
      "acreedora", "deudor", "deudora", "mandante", "mandatario", "consultor", "consultora", "distribuidor",
      "distribuidora", "beneficiario", "beneficiaria", "sociedad", "empresa", "compañía", "demandante",
      "demandantes", "demandado", "demandada", "demandados", "recurrente", "recurrentes", "recurrido",
      "recurrida", "acusado", "acusada", "testigo", "testigos", "tribunal", "juzgado", "contrato", "contratos",
      "acuerdo", "anexo", "anexos", "servicios", "productos", "inmueble"};
  return words;
}

}  // namespace quorvel::language::spanish
