/*
 * Keeps detectors in registration order together with an on/off flag per name. Each public call
 * takes mutex_ itself or through set_enabled, so switching a detector and listing detectors can
 * happen on different threads.
 */
#include "core/detection/base.h"

#include <stdexcept>

namespace quorvel {

void DetectorRegistry::register_detector(DetectorPtr detector) {
  std::lock_guard lock(mutex_);
  const std::string& name = detector->name();
  // Names are the keys of enabled_, so a duplicate is refused before anything is stored.
  if (enabled_.count(name)) throw std::invalid_argument("detector '" + name + "' already registered");
  enabled_[name] = detector->enabled_by_default();
  detectors_.push_back(std::move(detector));
}

void DetectorRegistry::set_enabled(const std::string& name, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = enabled_.find(name);
  if (it == enabled_.end()) throw std::out_of_range(name);
  it->second = enabled;
}

// set_enabled takes the lock; mutex_ is not recursive, so it must not be locked here as well.
void DetectorRegistry::enable(const std::string& name) { set_enabled(name, true); }
void DetectorRegistry::disable(const std::string& name) { set_enabled(name, false); }

bool DetectorRegistry::is_enabled(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = enabled_.find(name);
  return it != enabled_.end() && it->second;
}

std::vector<DetectorPtr> DetectorRegistry::all() const {
  std::lock_guard lock(mutex_);
  // The caller gets a copy and can run detectors without holding the lock.
  return detectors_;
}

std::vector<DetectorPtr> DetectorRegistry::active(const QuorvelConfig&) const {
  std::lock_guard lock(mutex_);
  std::vector<DetectorPtr> out;
  for (const auto& d : detectors_)
    if (enabled_.at(d->name())) out.push_back(d);
  return out;
}

DetectorPtr DetectorRegistry::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : detectors_)
    if (d->name() == name) return d;
  return nullptr;
}

}  // namespace quorvel
