#include "standin/read_limits.h"

#include <openssl/bio.h>

#include <memory>
#include <optional>

namespace quorvel::standin {
namespace {

using Clock = std::chrono::steady_clock;

// Each connection has a thread of its own, so the thread's state is the connection's.
struct Budget {
  ReadLimits limits;
  bool inHead = true;
  std::size_t bytes = 0;
  std::optional<Clock::time_point> headStarted;
};
thread_local Budget budget;

void startCounting(bool inHead) {
  budget.inHead = inHead;
  budget.bytes = 0;
  budget.headStarted.reset();
}

bool overBudget() {
  const auto& limits = budget.limits;
  if (budget.inHead) {
    return budget.bytes > limits.headBytes ||
           (budget.headStarted && Clock::now() - *budget.headStarted > limits.headTime);
  }
  return budget.bytes > limits.bodyBytes;
}

int readCounted(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  BIO* next = BIO_next(bio);
  // Past the budget the connection reads as ended, and the library closes it.
  if (next == nullptr || overBudget()) return 0;
  const int read = BIO_read(next, out, size);
  BIO_copy_next_retry(bio);
  if (read > 0) {
    if (budget.inHead && !budget.headStarted) budget.headStarted = Clock::now();
    budget.bytes += static_cast<std::size_t>(read);
  }
  return read;
}

int writeThrough(BIO* bio, const char* in, int size) {
  BIO_clear_retry_flags(bio);
  BIO* next = BIO_next(bio);
  if (next == nullptr) return 0;
  const int written = BIO_write(next, in, size);
  BIO_copy_next_retry(bio);
  return written;
}

long controlThrough(BIO* bio, int command, long number, void* pointer) {
  BIO* next = BIO_next(bio);
  if (next == nullptr) return 0;
  if (command == BIO_C_DO_STATE_MACHINE) {
    BIO_clear_retry_flags(bio);
    const long answer = BIO_ctrl(next, command, number, pointer);
    BIO_copy_next_retry(bio);
    return answer;
  }
  return BIO_ctrl(next, command, number, pointer);
}

long callbackControlThrough(BIO* bio, int command, BIO_info_cb* callback) {
  BIO* next = BIO_next(bio);
  return next != nullptr ? BIO_callback_ctrl(next, command, callback) : 0;
}

int createCounted(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

struct FreeMethod {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

struct CountedMethod {
  int type = BIO_get_new_index() | BIO_TYPE_FILTER;
  std::unique_ptr<BIO_METHOD, FreeMethod> method;
};

const CountedMethod& countedMethod() {
  static const CountedMethod counted = [] {
    CountedMethod made;
    made.method.reset(BIO_meth_new(made.type, "counted reads"));
    if (const auto& m = made.method) {
      BIO_meth_set_read(m.get(), readCounted);
      BIO_meth_set_write(m.get(), writeThrough);
      BIO_meth_set_ctrl(m.get(), controlThrough);
      BIO_meth_set_callback_ctrl(m.get(), callbackControlThrough);
      BIO_meth_set_create(m.get(), createCounted);
    }
    return made;
  }();
  return counted;
}

// Runs when the client's hello has been read, before anything else of the connection: from
// here on the connection reads through the counting layer.
int countReads(SSL* ssl, int* alert, void* limits) {
  const auto& [type, method] = countedMethod();
  BIO* socket = SSL_get_rbio(ssl);
  if (!method || socket == nullptr) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  // A second hello (after a retry request) finds the layer in place.
  if (BIO_method_type(socket) == type) return SSL_CLIENT_HELLO_SUCCESS;
  BIO* counted = BIO_new(method.get());
  if (counted == nullptr || BIO_up_ref(socket) != 1) {
    BIO_free(counted);
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  // The chain holds its own reference to the socket; the connection drops its reading one.
  BIO_push(counted, socket);
  SSL_set0_rbio(ssl, counted);
  budget.limits = *static_cast<const ReadLimits*>(limits);
  startCounting(true);
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

void limitReads(SSL_CTX* context, const ReadLimits& limits) {
  SSL_CTX_set_client_hello_cb(context, countReads, const_cast<ReadLimits*>(&limits));
}

void headRead() {
  startCounting(false);
}

void answerStarted() {
  startCounting(true);
}

}  // namespace quorvel::standin
