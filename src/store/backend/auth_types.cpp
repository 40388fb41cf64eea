#include "store/backend/auth_types.h"

#include <sodium.h>

#include <stdexcept>

#include "core/json.h"
#include "store/backend/backend_error.h"

namespace quorvel::store {

namespace {

using nlohmann::json;

[[noreturn]] void invalid() {
  throw BackendError(BackendErrorKind::invalidResponse);
}

AuthFactor factorFromJson(const json& value) {
  AuthFactor factor;
  factor.id = core::required<std::string>(value, "id");
  factor.factorType = core::required<std::string>(value, "factor_type");
  factor.status = core::required<std::string>(value, "status");
  factor.friendlyName = core::optional<std::string>(value, "friendly_name").value_or("");
  return factor;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (sodium_init() < 0) return std::nullopt;
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

AuthUser AuthUser::fromJson(const json& value) {
  try {
    if (!value.is_object()) invalid();
    AuthUser user;
    const auto id = core::Uuid::parse(core::required<std::string>(value, "id"));
    if (!id) invalid();
    user.id = *id;
    user.email = core::optional<std::string>(value, "email").value_or("");
    if (auto factors = core::optional<json>(value, "factors")) {
      if (!factors->is_array()) invalid();
      for (const auto& factor : *factors) user.factors.push_back(factorFromJson(factor));
    }
    return user;
  } catch (const core::JsonDecodeError&) {
    invalid();
  }
}

json AuthUser::toJson() const {
  json value = {{"id", id.lower()}, {"email", email}};
  if (!factors.empty()) {
    json list = json::array();
    for (const auto& factor : factors) {
      list.push_back({{"id", factor.id},
                      {"factor_type", factor.factorType},
                      {"status", factor.status},
                      {"friendly_name", factor.friendlyName}});
    }
    value["factors"] = std::move(list);
  }
  return value;
}

AuthSession AuthSession::fromJson(const json& value, std::chrono::system_clock::time_point now) {
  try {
    if (!value.is_object()) invalid();
    AuthSession session;
    session.accessToken = core::required<std::string>(value, "access_token");
    session.refreshToken = core::required<std::string>(value, "refresh_token");
    session.tokenType = core::optional<std::string>(value, "token_type").value_or("bearer");
    if (auto expiresAt = core::optional<std::int64_t>(value, "expires_at")) {
      session.expiresAt = *expiresAt;
    } else {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
      session.expiresAt = seconds + core::required<std::int64_t>(value, "expires_in");
    }
    session.user = AuthUser::fromJson(core::required<json>(value, "user"));
    if (session.accessToken.empty() || session.refreshToken.empty()) invalid();
    return session;
  } catch (const core::JsonDecodeError&) {
    invalid();
  }
}

json AuthSession::toJson() const {
  return {{"access_token", accessToken},
          {"refresh_token", refreshToken},
          {"token_type", tokenType},
          {"expires_at", expiresAt},
          {"user", user.toJson()}};
}

AccessTokenClaims AccessTokenClaims::decode(const std::string& token) {
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) invalid();
  const auto payload =
      base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) invalid();
  try {
    const json claims = core::parseJson(*payload);
    if (!claims.is_object()) invalid();
    AccessTokenClaims result;
    result.aal = core::optional<std::string>(claims, "aal");
    if (auto amr = core::optional<json>(claims, "amr")) {
      if (!amr->is_array()) invalid();
      for (const auto& entry : *amr) {
        AuthMethodReference reference;
        reference.method = core::required<std::string>(entry, "method");
        reference.timestamp = core::optional<std::int64_t>(entry, "timestamp").value_or(0);
        result.amr.push_back(std::move(reference));
      }
    }
    return result;
  } catch (const core::JsonDecodeError&) {
    invalid();
  }
}

AssuranceLevel assuranceLevelOf(const AuthSession& session) {
  const auto claims = AccessTokenClaims::decode(session.accessToken);
  AssuranceLevel level;
  level.currentLevel = claims.aal;
  level.nextLevel = claims.aal;
  for (const auto& factor : session.user.factors) {
    if (factor.verified()) {
      level.nextLevel = "aal2";
      break;
    }
  }
  level.currentAuthenticationMethods = claims.amr;
  return level;
}

FactorList factorListOf(const AuthUser& user) {
  FactorList list;
  list.all = user.factors;
  for (const auto& factor : user.factors) {
    if (factor.factorType == "totp" && factor.verified()) list.totp.push_back(factor);
  }
  return list;
}

}  // namespace quorvel::store
