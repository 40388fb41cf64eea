#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standin/server.h"

namespace quorvel::standin {

// Base64url without padding (JWT segments, tokens). Decoding rejects padding and stray bytes.
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string randomBytes(std::size_t count);
// `byteCount` random bytes as base64url: 32 bytes give a 43-character token.
std::string randomToken(std::size_t byteCount);
// A random (version 4) UUID in lower case.
std::string newUuid();
// The canonical lower-case form of a UUID given in either letter case, or none.
std::optional<std::string> canonicalUuid(std::string_view text);

std::string sha256Hex(std::string_view bytes);
std::string hmacSha256(std::string_view key, std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);

// RFC 4648 base32 (upper or lower case, optional padding), or none when malformed.
std::optional<std::string> base32Decode(std::string_view text);
// RFC 6238 code (HMAC-SHA-1, 6 digits) of a time step.
std::string totpCode(std::string_view secret, std::int64_t step);

// Argon2id string hash (libsodium's crypto_pwhash_str) and its check, which reads the cost
// from the hash.
std::string hashPassword(std::string_view password, PasswordCost cost = PasswordCost::interactive);
bool verifyPassword(const std::string& hash, std::string_view password);

}  // namespace quorvel::standin
