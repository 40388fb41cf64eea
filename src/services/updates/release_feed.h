#pragma once

// The release feed at "https://<workspace host>/api/releases/linux": one JSON object
//
//   {"version": "0.2.0", "build": 2,
//    "archive": "https://<workspace host>/api/releases/linux/quorvel-0.2.0-2.tar.gz",
//    "length": 1234567, "sha256": "<64 lowercase hex digits of the archive's SHA-256>",
//    "signature": "<base64 of the Ed25519 signature of the release statement>"}
//
// The signature covers a release statement rebuilt from the entry (see `releaseStatement`),
// never the archive bytes alone: what decides an install (version, build) is signed together
// with what pins the archive (length, hash), so an old signed release cannot be announced under
// a newer build. Nothing of a release is trusted before its statement verifies; its archive then
// lives on the feed's own https origin and must have exactly the signed length and hash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::services {

inline constexpr std::uint64_t maxReleaseArchiveBytes = 1024ull * 1024ull * 1024ull;
inline constexpr std::uint64_t maxReleaseFeedBytes = 64u * 1024u;

struct ReleaseEntry {
  std::string version;  // shown to the user; letters, digits, ".", "-", "+", "_"
  std::int64_t build = 0;
  std::string archiveUrl;
  std::uint64_t length = 0;
  std::string sha256;     // the 32 raw bytes of the archive's hash
  std::string signature;  // the 64 raw bytes

  // The name of the release's install folder.
  std::string folderName() const;
};

// The entry of a feed served from `feedUrl`, or none when the body is not a well-formed entry
// or its archive is not on the feed's https origin. The signature is not checked here.
std::optional<ReleaseEntry> parseReleaseFeed(std::string_view body, std::string_view feedUrl);

// The text the release signer signs, one "key value" line each, in this order, each ending in
// a line feed:
//
//   quorvel-release-v1
//   version 0.2.0
//   build 2
//   length 1234567
//   sha256 <64 lowercase hex digits>
std::string releaseStatement(const ReleaseEntry& entry);

// Whether the entry's statement carries the signature of the holder of `publicKey` (32 raw
// bytes).
bool verifyReleaseStatement(const ReleaseEntry& entry, std::string_view publicKey);

}  // namespace quorvel::services
