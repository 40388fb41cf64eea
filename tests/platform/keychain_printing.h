#pragma once

// Readable GoogleTest output for keychain values (test data only: real secrets are never
// printed).

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/keychain/keychain.h"
#include "platform/keychain/memory_keychain.h"

namespace quorvel::platform {

namespace printing {

inline std::string escaped(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
  return out + "\"";
}

template <typename T, typename Show>
void field(std::ostream* out, const char* name, const std::optional<T>& value, Show show) {
  if (value) *out << " " << name << "=" << show(*value);
}

inline const char* name(KeychainOperation operation) {
  switch (operation) {
    case KeychainOperation::copyMatching:
      return "copyMatching";
    case KeychainOperation::add:
      return "add";
    case KeychainOperation::update:
      return "update";
    case KeychainOperation::remove:
      return "remove";
  }
  return "?";
}

inline const char* name(KeychainAccessibility accessibility) {
  return accessibility == KeychainAccessibility::whenUnlockedThisDeviceOnly
             ? "whenUnlockedThisDeviceOnly"
             : "afterFirstUnlockThisDeviceOnly";
}

}  // namespace printing

inline void PrintTo(const KeychainQuery& query, std::ostream* out) {
  using printing::field;
  using printing::name;
  auto text = [](const std::string& s) { return printing::escaped(s); };
  auto flag = [](bool b) { return b ? "true" : "false"; };
  *out << "{";
  field(out, "class", query.itemClass, [](auto) { return "genericPassword"; });
  field(out, "service", query.service, text);
  field(out, "account", query.account, text);
  field(out, "accessGroup", query.accessGroup, text);
  field(out, "dataProtection", query.useDataProtectionKeychain, flag);
  field(out, "accessible", query.accessibility, [](auto a) { return name(a); });
  field(out, "data", query.valueData, text);
  field(out, "returnData", query.returnData, flag);
  field(out, "limit", query.matchLimit,
        [](auto l) { return l == KeychainMatchLimit::one ? "one" : "all"; });
  field(out, "interactionNotAllowed", query.interactionNotAllowed, flag);
  *out << " }";
}

inline void PrintTo(const KeychainAttributes& attributes, std::ostream* out) {
  *out << "{";
  printing::field(out, "data", attributes.valueData, printing::escaped);
  *out << " }";
}

inline void PrintTo(const KeychainCall& call, std::ostream* out) {
  *out << printing::name(call.operation) << " ";
  PrintTo(call.query, out);
  if (call.attributes) {
    *out << " ";
    PrintTo(*call.attributes, out);
  }
  *out << " -> " << call.status;
}

inline void PrintTo(const KeychainItem& item, std::ostream* out) {
  *out << "{" << printing::escaped(item.service) << " " << printing::escaped(item.account) << " "
       << printing::escaped(item.accessGroup);
  if (item.accessibility) *out << " " << printing::name(*item.accessibility);
  *out << " data=" << printing::escaped(item.data) << "}";
}

}  // namespace quorvel::platform
