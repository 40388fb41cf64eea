/*
 * Turns a release feed body into a ReleaseEntry and checks that entry's signature.
 * parseReleaseFeed checks every field and the archive's origin, and decodes the hex hash and
 * base64 signature into raw bytes, but does not verify anything. releaseStatement turns those raw
 * bytes back into text. verifyReleaseStatement checks that text against a public key, so an entry
 * should only be acted on after parsing and then verifying it.
 */
#include "services/updates/release_feed.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/url.h"

namespace quorvel::services {

namespace {

bool validVersionText(std::string_view text) {
  // Up to 64 characters, not starting with a separator: "0.2.0" passes, while "-rc1", ".1" and ""
  // fail.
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
  // Decoded base64 is never longer than its text, so the text's size is a safe buffer size; it is
  // trimmed to the decoded length afterwards.
  std::string raw(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // The whole text must be consumed (nothing after the padding), and it must decode to exactly one
  // Ed25519 signature of crypto_sign_BYTES (64) bytes.
  if (end != text.data() + text.size() || length != crypto_sign_BYTES) return std::nullopt;
  raw.resize(length);
  return raw;
}

// Exactly 64 lowercase hex digits, as the statement writes them.
std::optional<std::string> decodeHash(std::string_view text) {
  // 32 bytes need 64 digits; uppercase digits are rejected, so the hex form is unique.
  if (text.size() != 2 * crypto_hash_sha256_BYTES) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string raw;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair becomes one byte: "ff" gives 15 * 16 + 15 = 255.
    raw.push_back(static_cast<char>(high * 16 + low));
  }
  return raw;
}

}  // namespace

std::string ReleaseEntry::folderName() const {
  // Version "0.2.0" with build 2 gives "0.2.0-2".
  return version + "-" + std::to_string(build);
}

std::optional<ReleaseEntry> parseReleaseFeed(std::string_view body, std::string_view feedUrl) {
  const auto feed = core::Url::parse(feedUrl);
  // The feed itself must be https and have an origin, because the archive's origin is compared
  // with it below.
  if (!feed || feed->schemeLowercased() != "https" || !feed->origin()) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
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
  const auto* sha256 = field("sha256");
  const auto* signature = field("signature");
  // All six fields are required, each of the right JSON type; a build or length given as 2.0 is
  // not an integer and is rejected.
  if (!version || !version->is_string() || !build || !build->is_number_integer() || !archive ||
      !archive->is_string() || !length || !length->is_number_integer() || !sha256 ||
      !sha256->is_string() || !signature || !signature->is_string()) {
    return std::nullopt;
  }
  ReleaseEntry entry;
  entry.version = version->get<std::string>();
  if (!validVersionText(entry.version)) return std::nullopt;
  entry.build = build->get<std::int64_t>();
  if (entry.build <= 0) return std::nullopt;
  const auto announced = length->get<std::int64_t>();
  // The announced length must be at least 1 byte and at most maxReleaseArchiveBytes (1 GiB).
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
  // Both are decoded before either is checked; if either is malformed, the entry is rejected.
  auto hash = decodeHash(sha256->get<std::string>());
  auto raw = decodeSignature(signature->get<std::string>());
  if (!hash || !raw) return std::nullopt;
  entry.sha256 = std::move(*hash);
  entry.signature = std::move(*raw);
  return entry;
}

std::string releaseStatement(const ReleaseEntry& entry) {
  // The hash is turned back into lowercase hex, the only form decodeHash accepts, so the rebuilt
  // text matches the feed's "sha256" string.
  static constexpr char hex[] = "0123456789abcdef";
  std::string hash;
  for (const unsigned char b : entry.sha256) {
    hash.push_back(hex[b >> 4]);
    hash.push_back(hex[b & 15]);
  }
  return "quorvel-release-v1\nversion " + entry.version + "\nbuild " + std::to_string(entry.build) +
         "\nlength " + std::to_string(entry.length) + "\nsha256 " + hash + "\n";
}

bool verifyReleaseStatement(const ReleaseEntry& entry, std::string_view publicKey) {
  if (sodium_init() < 0) return false;
  // libsodium reads fixed lengths through these raw pointers, so every size is checked first; an
  // entry not made by parseReleaseFeed fails here instead.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
      entry.signature.size() != crypto_sign_BYTES ||
      entry.sha256.size() != crypto_hash_sha256_BYTES) {
    return false;
  }
  const std::string statement = releaseStatement(entry);
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(entry.signature.data()),
                                     reinterpret_cast<const unsigned char*>(statement.data()),
                                     statement.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace quorvel::services
