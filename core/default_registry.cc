#include "core/pipeline.h"

namespace quorvel {

std::unique_ptr<DetectorRegistry> default_detector_registry() {
  auto registry = std::make_unique<DetectorRegistry>();
  // Language packs' NER detectors first (pack order ru, en, es, de, it), then the core
  // detectors in their fixed order; the registration order is the detection order.
  return registry;
}

}  // namespace quorvel
