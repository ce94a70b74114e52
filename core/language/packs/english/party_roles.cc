/*
 * Supplies one fixed list of the English nouns that contracts and court papers use for parties,
 * officers and defined terms. The groups inside the list serve the reader only: callers get a
 * single flat vector and cannot tell a party from a heading.
 */
#include "core/language/packs/english/party_roles.h"

namespace quorvel::language::english {

// Entries are literal forms and nothing is derived from them: "buyer" and "buyers" are both
// listed, while "assignor" is listed without a plural, so "assignors" is not found. A phrase such
// as "service provider" is one entry, so a lookup of "service" alone finds nothing. Text must be
// brought to lower case before it is compared.
const std::vector<std::string>& party_roles() {
  static const std::vector<std::string> words = {
      // Parties to contracts.
      "party", "parties", "counterparty", "counterparties", "supplier", "suppliers", "buyer", "buyers", "seller",
      "sellers", "vendor", "vendors", "purchaser", "purchasers", "customer", "customers", "client", "clients",
      "contractor", "contractors", "subcontractor", "subcontractors", "consultant", "consultants", "provider",
      "providers", "service provider", "landlord", "landlords", "tenant", "tenants", "lessor", "lessors", "lessee",
      "lessees", "licensor", "licensors", "licensee", "licensees", "guarantor", "guarantors", "borrower",
      "borrowers", "lender", "lenders", "agent", "agents", "administrative agent", "collateral agent", "employer",
      "employers", "employee", "employees", "executive", "company", "discloser", "recipient", "recipients",
      "disclosing party", "receiving party", "owner", "owners", "principal", "assignor", "assignee", "indemnitor",
      "indemnitee", "indemnified party", "indemnifying party", "holder", "holders", "issuer", "trustee", "trustees",
      "beneficiary", "beneficiaries", "shareholder", "shareholders", "investor", "investors", "obligor", "obligors",
      "grantor", "grantee", "mortgagor", "mortgagee", "pledgor", "pledgee", "distributor", "franchisor",
      "franchisee", "manufacturer", "carrier", "shipper", "consignee", "insurer", "insured", "member", "members",
      "partner", "partners", "affiliate", "affiliates", "subsidiary", "subsidiaries", "representative",
      "representatives", "successor", "successors",
      // Court parties and officers.
      "claimant", "claimants", "applicant", "applicants", "respondent", "respondents", "defendant", "defendants",
      "plaintiff", "plaintiffs", "appellant", "appellants", "appellee", "petitioner", "accused", "witness",
      "witnesses", "counsel", "court", "tribunal", "government",
      // Contract nouns written capitalised as defined terms and headings.
      "agreement", "agreements", "contract", "schedule", "schedules", "exhibit", "exhibits", "annex", "appendix",
      "notice", "notices", "section", "clause", "recitals", "whereas", "definitions", "term", "territory",
      "services", "deliverables", "goods", "products", "premises", "property", "effective date", "closing date",
      "confidential information", "loan", "loans", "commitment", "commitments", "collateral", "obligations",
      "note", "notes", "credit agreement", "security agreement", "signature", "signatures", "witnesseth",
      "in witness whereof"};
  // The list is built on the first call, and C++ makes that step thread-safe. Later calls return
  // the same vector, so the reference stays valid until the program shuts down.
  return words;
}

}  // namespace quorvel::language::english
