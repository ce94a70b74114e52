// Pattern findings come out of the pipeline as NUMBER, DATA and CRYPTO tokens, and a card-like
// run inside an Ethereum address does not split the address.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/pipeline.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

TEST(PatternDetectorsInPipeline, TokensByType) {
  testing::TempDir dir;
  const auto input = dir.write("in.txt",
                               "ИНН 7707083893, р/с 40702810900000012345\n"
                               "CURP GOMA000229HDFRRN09\n"
                               "wallet 0xab4000123456789017cd0123456789abcdef0123\n"
                               "ИНН 7707083893 again\n");
  DetectorRegistry registry;
  registry.register_detector(std::make_shared<INNDetector>());
  registry.register_detector(std::make_shared<RuBankAccountDetector>());
  registry.register_detector(std::make_shared<CardDetector>());
  registry.register_detector(std::make_shared<CURPDetector>());
  registry.register_detector(std::make_shared<CryptoWalletDetector>());
  Session session = Session::create();
  ProcessOptions options;
  options.file_path = input;
  options.output_path = dir / "out.txt";
  options.detectors = &registry;
  process_document(options, session);
  std::ifstream in(dir / "out.txt");
  std::stringstream out;
  out << in.rdbuf();
  EXPECT_EQ(out.str(),
            "ИНН [NUMBER_1], р/с [NUMBER_2]\n"
            "CURP [DATA_1]\n"
            "wallet [CRYPTO_1]\n"
            "ИНН [NUMBER_1] again\n");
}

}  // namespace
}  // namespace quorvel
