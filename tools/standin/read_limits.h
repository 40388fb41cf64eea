#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>

namespace quorvel::standin {

// What one client may send, counted below the HTTP library: it bounds each header line of a
// request head but neither how many lines there are nor how long they take to arrive, and it
// reads and discards a declared body of any length it refuses.
struct ReadLimits {
  std::size_t headBytes = 0;              // from the end of an answer to the end of the next head
  std::chrono::milliseconds headTime{0};  // from the first byte of a head to its end
  std::size_t bodyBytes = 0;              // from the end of a head to its answer
};

// Every TLS connection of `context` then reads through a counting layer that ends the
// connection (its next read sees the end of the stream) once the client goes past `limits`,
// which must outlive the context's connections.
// The context must serve each connection on a thread of its own, which calls headRead() and
// answerStarted() as the request moves on.
void limitReads(SSL_CTX* context, const ReadLimits& limits);

// On the thread serving a connection: its request head has been read; the body follows.
void headRead();
// On the thread serving a connection: its answer is about to be written; the next head follows.
void answerStarted();

}  // namespace quorvel::standin
