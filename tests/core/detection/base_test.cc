/*
 * Checks the detector registry's bookkeeping with a stub detector that finds nothing: names are
 * unique, a detector starts enabled or not by its own default, and the active list follows
 * registration order. One registry carries its state through the whole test, so the later
 * expectations depend on the earlier calls.
 */
#include "core/detection/base.h"

#include <gtest/gtest.h>

#include "core/detection/conflict_resolution.h"

namespace quorvel {
namespace {

class FakeDetector : public Detector {
 public:
  FakeDetector(std::string name, bool on = true) : name_(std::move(name)), on_(on) {}
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::EMAIL; }
  bool enabled_by_default() const override { return on_; }
  std::vector<Entity> detect(const std::vector<TextBlock>&, const DetectionContext&) const override { return {}; }

 private:
  std::string name_;
  bool on_;
};

TEST(DetectorRegistry, RegistrationOrderAndFlags) {
  DetectorRegistry r;
  r.register_detector(std::make_shared<FakeDetector>("email"));
  r.register_detector(std::make_shared<FakeDetector>("phone", false));
  r.register_detector(std::make_shared<FakeDetector>("inn"));
  try {
    r.register_detector(std::make_shared<FakeDetector>("email"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "detector 'email' already registered");
  }
  EXPECT_EQ(r.all().size(), 3u);
  EXPECT_FALSE(r.is_enabled("phone"));
  // Asking about an unknown name answers false, while disabling one throws.
  EXPECT_FALSE(r.is_enabled("nope"));
  EXPECT_THROW(r.disable("nope"), std::out_of_range);
  r.disable("email");
  r.enable("phone");
  auto active = r.active(QuorvelConfig{});
  // "phone" was switched on last but still precedes "inn", because it was registered before it.
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]->name(), "phone");
  EXPECT_EQ(active[1]->name(), "inn");
}

}  // namespace
}  // namespace quorvel
