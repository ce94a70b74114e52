// Redacted PDFs checked by independent oracles: the replaced surface must be gone from the
// raw bytes, from every object and decoded stream (qpdf) and from pdftotext's output; the
// token must be readable; every page must render.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>

#include "core/errors.h"
#include "core/pdf_backends/backend.h"
#include "core/pdf_backends/pdf_coverage.h"
#include "core/pdf_backends/redaction_writer.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/pipeline.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_oracles.h"
#include "tests/support/surface_detector.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PageSpec;
using testing::read_bytes;
using testing::TempDir;
using testing::text_line;
using testing::text_pdf;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct LeakCheck {
  std::string text;     // pdftotext output
  std::string objects;  // every object and decoded stream
  std::string raw;
  bool renders = false;
};

LeakCheck inspect(const fs::path& pdf, const TempDir& dir) {
  LeakCheck c;
  c.text = testing::pdftotext(pdf);
  c.objects = testing::decoded_objects(pdf);
  c.raw = read_bytes(pdf);
  c.renders = testing::pdftoppm_renders(pdf, dir / "render");
  return c;
}

void expect_gone(const LeakCheck& c, const std::string& secret) {
  EXPECT_EQ(c.text.find(secret), std::string::npos) << "pdftotext still shows " << secret << ":\n" << c.text;
  EXPECT_EQ(c.objects.find(secret), std::string::npos) << "a decoded stream still holds " << secret;
  EXPECT_EQ(c.raw.find(secret), std::string::npos) << "the raw bytes still hold " << secret;
}

ProcessingResult anonymize(const fs::path& in, const fs::path& out, const DetectorRegistry& registry,
                           Session& session) {
  ProcessOptions options{in, out, {}, &registry};
  return process_document(options, session);
}

class BothBackends : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedEnv backend_{"QUORVEL_PDF_BACKEND", GetParam()};
  ScopedEnv config_{"QUORVEL_DISTRIBUTION_CONFIG", nullptr};
  ScopedEnv distribution_{"QUORVEL_DISTRIBUTION", nullptr};
};

TEST_P(BothBackends, HandWrittenType1PageLosesTheSecretsAndShowsTheTokens) {
  TempDir dir;
  std::string content = text_line(72, 700, "Contact: john.smith@example.com today") +
                        text_line(72, 684, "Signed by John Smith in London") +
                        text_line(72, 668, "Nothing personal on this line");
  auto in = dir.write("letter.pdf", text_pdf({PageSpec{content}}, "", "<< /Author (John Smith) /Title (Memo) >>"));
  auto registry = testing::surface_registry({"John Smith"}, {"john.smith@example.com"});
  Session session = Session::create();
  auto result = anonymize(in, dir / "out.pdf", *registry, session);
  ASSERT_EQ(result.entities.size(), 2u);

  LeakCheck c = inspect(dir / "out.pdf", dir);
  fs::copy_file(dir / "out.pdf", std::string("/tmp/dbg_") + GetParam() + ".pdf", fs::copy_options::overwrite_existing); fs::copy_file(in, "/tmp/dbg_in.pdf", fs::copy_options::overwrite_existing);
  expect_gone(c, "john.smith@example.com");
  expect_gone(c, "John Smith");
  EXPECT_NE(c.text.find("[EMAIL_1]"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Nothing personal on this line"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Contact:"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("today"), std::string::npos) << c.text;
  EXPECT_TRUE(c.renders);
  // The input is untouched.
  EXPECT_NE(read_bytes(in).find("John Smith"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pdf, BothBackends, ::testing::Values("mupdf", "textlayer_qpdf"));

}  // namespace
}  // namespace quorvel
