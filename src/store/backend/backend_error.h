#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::store {

enum class BackendErrorKind {
  notSignedIn,         // no session is held or stored
  sessionExpired,      // the service refused to renew the session
  sessionRejected,     // the service no longer accepts the session's token
  invalidCredentials,  // wrong e-mail or password
  invalidCode,         // wrong or expired second-factor code
  notSingleRow,        // a request for exactly one row matched none or several
  refused,             // any other refusal of the service
  invalidResponse,     // an answer that cannot be read
};

// A failure of the hosted backend as the client sees it. what() is the Spanish sentence shown
// to the user; the service's own message is never part of it.
class BackendError : public std::runtime_error {
 public:
  explicit BackendError(BackendErrorKind kind, int status = 0, std::string code = {});

  BackendErrorKind kind() const noexcept { return kind_; }
  // The HTTP status of a refusal; 0 when no answer was involved.
  int status() const noexcept { return status_; }
  // The service's error code ("invalid_credentials", "bad_jwt", ...); empty when it sent none.
  const std::string& code() const noexcept { return code_; }

  static const char* description(BackendErrorKind kind) noexcept;

 private:
  BackendErrorKind kind_;
  int status_;
  std::string code_;
};

// A sign-out whose removal of the stored session failed (the keyring was locked or out of
// reach): the session is gone from memory, but the keyring may still hold it. Whether the
// service confirmed the revocation is told apart, since both may have failed.
class SessionRemovalError : public std::runtime_error {
 public:
  explicit SessionRemovalError(bool revocationConfirmed);
  bool revocationConfirmed() const noexcept { return revocationConfirmed_; }

 private:
  bool revocationConfirmed_;
};

// A sign-in or code verification whose new session could not be stored (the keyring was locked
// or out of reach): the client has forgotten that session and asked the service to end it, so
// that nothing lives on that this device could not end later. what() is the session storage's
// own text.
class SessionNotKeptError : public std::runtime_error {
 public:
  explicit SessionNotKeptError(const std::string& storageText) : std::runtime_error(storageText) {}
};

}  // namespace quorvel::store
