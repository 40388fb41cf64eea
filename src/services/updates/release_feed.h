#pragma once

// The release feed at "https://<workspace host>/api/releases/linux": one JSON object
//
//   {"version": "0.2.0", "build": 2,
//    "archive": "https://<workspace host>/api/releases/linux/quorvel-0.2.0-2.tar.gz",
//    "length": 1234567, "signature": "<base64 of the Ed25519 signature of the archive bytes>"}
//
// Nothing of a release is trusted before it passes these checks: the archive lives on the
// feed's own https origin, and its bytes have exactly the announced length and carry the
// signer's signature.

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
  std::string signature;  // the 64 raw bytes

  // The name of the release's install folder.
  std::string folderName() const;
};

// The entry of a feed served from `feedUrl`, or none when the body is not a well-formed entry
// or its archive is not on the feed's https origin.
std::optional<ReleaseEntry> parseReleaseFeed(std::string_view body, std::string_view feedUrl);

// Whether `archive` is exactly the announced length and signed by the holder of `publicKey`
// (32 raw bytes).
bool verifyReleaseArchive(std::string_view archive, const ReleaseEntry& entry,
                          std::string_view publicKey);

}  // namespace quorvel::services
