#include "services/updates/release_feed.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/url.h"

namespace quorvel::services {

namespace {

bool validVersionText(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.' || text.front() == '-') {
    return false;
  }
  for (const unsigned char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::string> decodeSignature(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string raw(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size() || length != crypto_sign_BYTES) return std::nullopt;
  raw.resize(length);
  return raw;
}

}  // namespace

std::string ReleaseEntry::folderName() const {
  return version + "-" + std::to_string(build);
}

std::optional<ReleaseEntry> parseReleaseFeed(std::string_view body, std::string_view feedUrl) {
  const auto feed = core::Url::parse(feedUrl);
  if (!feed || feed->schemeLowercased() != "https" || !feed->origin()) return std::nullopt;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto field = [&json](const char* name) -> const nlohmann::json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  const auto* version = field("version");
  const auto* build = field("build");
  const auto* archive = field("archive");
  const auto* length = field("length");
  const auto* signature = field("signature");
  if (!version || !version->is_string() || !build || !build->is_number_integer() || !archive ||
      !archive->is_string() || !length || !length->is_number_integer() || !signature ||
      !signature->is_string()) {
    return std::nullopt;
  }
  ReleaseEntry entry;
  entry.version = version->get<std::string>();
  if (!validVersionText(entry.version)) return std::nullopt;
  entry.build = build->get<std::int64_t>();
  if (entry.build <= 0) return std::nullopt;
  const auto announced = length->get<std::int64_t>();
  if (announced <= 0 || static_cast<std::uint64_t>(announced) > maxReleaseArchiveBytes) {
    return std::nullopt;
  }
  entry.length = static_cast<std::uint64_t>(announced);
  entry.archiveUrl = archive->get<std::string>();
  const auto archiveUrl = core::Url::parse(entry.archiveUrl);
  // Only from the feed's own https origin, with no credentials in the address.
  if (!archiveUrl || archiveUrl->schemeLowercased() != "https" || archiveUrl->user() ||
      archiveUrl->origin() != feed->origin()) {
    return std::nullopt;
  }
  auto raw = decodeSignature(signature->get<std::string>());
  if (!raw) return std::nullopt;
  entry.signature = std::move(*raw);
  return entry;
}

bool verifyReleaseArchive(std::string_view archive, const ReleaseEntry& entry,
                          std::string_view publicKey) {
  if (sodium_init() < 0) return false;
  if (archive.size() != entry.length) return false;
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
      entry.signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(entry.signature.data()),
                                     reinterpret_cast<const unsigned char*>(archive.data()),
                                     archive.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace quorvel::services
