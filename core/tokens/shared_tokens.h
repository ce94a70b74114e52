// A token store shared by several processes at once (the PostgreSQL store): documents
// processed on many machines get their tokens from one mapping.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/models.h"

namespace quorvel::tokens {

class SharedTokens {
 public:
  virtual ~SharedTokens() = default;
  // One document's token assignment as one transaction of the store: the session's mapping
  // is brought up to date with what other processes stored, `assign` runs on it (issuing
  // tokens locally for `entities`, the document's findings), and what it added is stored
  // before the call returns. Throws QuorvelError when the store fails; nothing of the
  // document is stored then, and the next call starts again from what the store holds.
  // REQUIRES: calls of one object come one at a time.
  virtual void transact(const std::vector<Entity>& entities, Session& session, const std::function<void()>& assign) = 0;
  // The matter's names as of the last transaction (thread-safe): names other processes
  // learnt reach the next document this way.
  virtual std::shared_ptr<const std::vector<KnownName>> names() const = 0;
};

}  // namespace quorvel::tokens
