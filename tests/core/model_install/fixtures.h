// Small model packages for the installer tests: an archive in memory and the catalogue
// entry that describes it. The model data digest is computed here from the in-memory files
// by the published formula, not by the code under test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/model_install/catalog.h"
#include "core/model_install/data_digest.h"
#include "tests/support/archive_builder.h"

namespace quorvel::model_install::fixtures {

using quorvel::testing::ArchiveMember;

// Deterministic filler that xz and gzip cannot shrink much.
inline std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

inline std::string sha256_hex(const std::string& bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

inline std::string data_digest(const std::map<std::string, std::string>& files) {
  std::string all(model_data_domain());
  for (const auto& [path, bytes] : files)  // std::map: ascending byte order of the paths
    all += path + std::string(1, '\0') + std::to_string(bytes.size()) + std::string(1, '\0') + bytes +
           std::string(1, '\0');
  return sha256_hex(all);
}

// The data files of a standard-layout package (relative to the model directory).
inline std::map<std::string, std::string> standard_files(unsigned seed, std::size_t big = 3 << 20) {
  return {{"config.cfg", "[nlp]\nlang = \"xx\"\n"},
          {"meta.json", "{\"name\": \"tm_news\", \"version\": \"1.0.0\", \"lang\": \"xx\"}"},
          {"tokenizer", "{}"},
          {"ner/model.bin", noise(big, seed)}};
}

struct Package {
  MacLanguageModel entry;
  std::string archive;
};

// A prefix-layout package "tm_news" of `version` whose archive holds `files` below
// "tm_news/" plus `extra` members, served at `url`.
inline Package make_package(const std::string& version, const std::map<std::string, std::string>& files,
                            const std::string& url, std::vector<ArchiveMember> extra = {},
                            const std::string& filter = "none") {
  std::vector<ArchiveMember> members = {quorvel::testing::dir_member("tm_news/")};
  for (const auto& [p, b] : files) members.push_back(quorvel::testing::file_member("tm_news/" + p, b));
  for (auto& m : extra) members.push_back(std::move(m));
  Package pkg;
  pkg.archive = quorvel::testing::build_archive(members, "tar", filter);
  MacLanguageModel& e = pkg.entry;
  e.code = "xx";
  e.label_key = "settings.lang.test";
  e.package = "tm_news";
  e.version = version;
  e.url = url;
  e.sha256 = sha256_hex(pkg.archive);
  e.compressed_size = static_cast<std::int64_t>(pkg.archive.size());
  e.max_installed_size = 8 << 20;
  e.runtime_requirement = "quorvel-nlp model format 1";
  e.required_paths = {"config.cfg", "meta.json", "tokenizer"};
  e.cli_distribution = "tm_news";
  e.model_data_sha256 = data_digest(files);
  e.archive_data_prefix = "tm_news/";
  return pkg;
}

}  // namespace quorvel::model_install::fixtures
