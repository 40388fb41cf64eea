#include "platform/keychain/memory_keychain.h"

#include <algorithm>
#include <utility>

namespace quorvel::platform {
namespace {

bool fieldMatches(const std::optional<std::string>& wanted, const std::string& actual) {
  return !wanted || *wanted == actual;
}

bool matches(const KeychainQuery& query, const KeychainItem& item) {
  return fieldMatches(query.service, item.service) && fieldMatches(query.account, item.account) &&
         fieldMatches(query.accessGroup, item.accessGroup);
}

bool sameKey(const KeychainItem& a, const KeychainItem& b) {
  return a.service == b.service && a.account == b.account && a.accessGroup == b.accessGroup;
}

bool filterHits(const std::optional<std::string>& filter, const std::optional<std::string>& field) {
  return !filter || filter == field;
}

}  // namespace

std::optional<KeychainStatus> MemoryKeychain::injectedStatus(KeychainOperation operation,
                                                             const KeychainQuery& query) {
  auto hit = std::find_if(injections_.begin(), injections_.end(), [&](const auto& injection) {
    return injection.operation == operation && filterHits(injection.service, query.service) &&
           filterHits(injection.account, query.account) &&
           filterHits(injection.accessGroup, query.accessGroup);
  });
  if (hit == injections_.end()) return std::nullopt;
  KeychainStatus status = hit->status;
  if (hit->once) injections_.erase(hit);
  return status;
}

KeychainStatus MemoryKeychain::record(KeychainOperation operation, const KeychainQuery& query,
                                      std::optional<KeychainAttributes> attributes,
                                      KeychainStatus status) {
  calls_.push_back({operation, query, std::move(attributes), status});
  return status;
}

KeychainCopyResult MemoryKeychain::copyMatching(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  KeychainCopyResult answer;
  if (auto status = checkQuery(query); status != errSecSuccess) {
    answer.status = status;
  } else if (auto injected = injectedStatus(KeychainOperation::copyMatching, query)) {
    answer.status = *injected;
  } else {
    std::vector<KeychainData> found;
    for (const auto& item : items_) {
      if (matches(query, item)) found.push_back(item.data);
    }
    if (found.empty()) {
      answer.status = errSecItemNotFound;
    } else {
      answer.status = errSecSuccess;
      if (query.returnData == true) {
        if (query.matchLimit == KeychainMatchLimit::all) {
          answer.result = std::move(found);
        } else {
          answer.result = std::move(found.front());
        }
      }
    }
  }
  record(KeychainOperation::copyMatching, query, std::nullopt, answer.status);
  return answer;
}

KeychainStatus MemoryKeychain::add(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto status = checkQuery(query); status != errSecSuccess) {
    return record(KeychainOperation::add, query, std::nullopt, status);
  }
  if (auto injected = injectedStatus(KeychainOperation::add, query)) {
    return record(KeychainOperation::add, query, std::nullopt, *injected);
  }
  KeychainItem item{query.service.value_or(""), query.account.value_or(""),
                    query.accessGroup.value_or(""), query.accessibility,
                    query.valueData.value_or(KeychainData{})};
  if (std::any_of(items_.begin(), items_.end(),
                  [&](const auto& existing) { return sameKey(existing, item); })) {
    return record(KeychainOperation::add, query, std::nullopt, errSecDuplicateItem);
  }
  items_.push_back(std::move(item));
  return record(KeychainOperation::add, query, std::nullopt, errSecSuccess);
}

KeychainStatus MemoryKeychain::update(const KeychainQuery& query,
                                      const KeychainAttributes& attributes) {
  std::lock_guard lock(mutex_);
  auto finish = [&](KeychainStatus status) {
    return record(KeychainOperation::update, query, attributes, status);
  };
  if (auto status = checkQuery(query); status != errSecSuccess) return finish(status);
  if (!attributes.valueData) return finish(errSecParam);
  if (auto injected = injectedStatus(KeychainOperation::update, query)) return finish(*injected);
  bool found = false;
  for (auto& item : items_) {
    if (!matches(query, item)) continue;
    item.data = *attributes.valueData;
    found = true;
  }
  return finish(found ? errSecSuccess : errSecItemNotFound);
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto status = checkQuery(query); status != errSecSuccess) {
    return record(KeychainOperation::remove, query, std::nullopt, status);
  }
  if (auto injected = injectedStatus(KeychainOperation::remove, query)) {
    return record(KeychainOperation::remove, query, std::nullopt, *injected);
  }
  auto removed = std::erase_if(items_, [&](const auto& item) { return matches(query, item); });
  return record(KeychainOperation::remove, query, std::nullopt,
                removed > 0 ? errSecSuccess : errSecItemNotFound);
}

void MemoryKeychain::inject(KeychainInjection injection) {
  std::lock_guard lock(mutex_);
  injections_.push_back(std::move(injection));
}

void MemoryKeychain::clearInjections() {
  std::lock_guard lock(mutex_);
  injections_.clear();
}

void MemoryKeychain::putItem(KeychainItem item) {
  std::lock_guard lock(mutex_);
  auto existing = std::find_if(items_.begin(), items_.end(),
                               [&](const auto& other) { return sameKey(other, item); });
  if (existing != items_.end()) {
    *existing = std::move(item);
  } else {
    items_.push_back(std::move(item));
  }
}

std::vector<KeychainItem> MemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<KeychainCall> MemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryKeychain::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace quorvel::platform
