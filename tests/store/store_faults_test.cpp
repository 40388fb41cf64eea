// Two faults of the store that a user would see as the wrong sentence: an AI request whose text
// is not UTF-8, and a storage refusal whose body is over the document limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "standin_store_fixture.h"
#include "store/backend/backend_error.h"
#include "store/native_error.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;

constexpr std::size_t kLimit = 5'242'880;

// Answers object downloads with a refusal whose HTML body is over the document limit, and
// passes every other request to the stand-in.
class LargeRefusalTransport final : public HttpTransport {
 public:
  explicit LargeRefusalTransport(std::shared_ptr<const HttpTransport> inner)
      : inner_(std::move(inner)) {}
  core::HttpResponse perform(const core::HttpRequest& request) const override {
    if (request.url.find("/storage/v1/object/") != std::string::npos) {
      core::HttpResponse refusal;
      refusal.status = 502;
      refusal.body = "<html>" + std::string(kLimit + 10, ' ') + "</html>";
      return refusal;
    }
    return inner_->perform(request);
  }

 private:
  std::shared_ptr<const HttpTransport> inner_;
};

class StoreFaultsTest : public testing::StandinStoreTest {};

TEST_F(StoreFaultsTest, AiRequestWithTextThatIsNotUtf8IsRefusedInSpanishBeforeSending) {
  signInDemo();
  const auto remainingBefore = run(store_->aiSettings()).remaining;
  server_->clearReceivedRequests();

  const std::string invalid[] = {"\xff", "caf\xc3", "\xed\xa0\x80 sustituto"};
  for (const auto& bad : invalid) {
    for (int field = 0; field < 3; ++field) {
      SCOPED_TRACE(field);
      AiRequest request;
      request.firmId = *store_->selectedFirm.get();
      request.id = core::Uuid::random();
      request.action = "legal_chat";
      request.chatMode = "analysis";
      request.title = "Consulta jurídica";
      request.objective = "¿Cuál es el plazo para contestar a la demanda presentada?";
      request.disclosureAccepted = true;
      if (field == 0) request.objective = bad;
      if (field == 1) request.sourceText = bad;
      if (field == 2) request.conversation = {{"user", bad}, {"assistant", "Respuesta"}};
      EXPECT_EQ(nativeFailure(store_->draft(request)),
                "La consulta contiene texto ilegible. Revisa el mensaje y el documento antes "
                "de enviarla.");
    }
  }
  // Nothing went out, so no quota was spent.
  EXPECT_TRUE(requestsTo("/api/native/ai/draft").empty());
  EXPECT_EQ(run(store_->aiSettings()).remaining, remainingBefore);
}

TEST_F(StoreFaultsTest, LargeRefusalOfADownloadIsReportedAsTheRefusal) {
  transport_ = std::make_shared<testing::CountingTransport>(
      std::make_shared<LargeRefusalTransport>(std::make_shared<CurlHttpTransport>(
          core::HttpClient(standin::testing::certDir() / "ca.pem"))));
  signInDemo();
  const auto documents = run(store_->records("documents", std::nullopt, std::nullopt));
  ASSERT_FALSE(documents.empty());

  try {
    run(store_->latestDocument(documents.front().id));
    ADD_FAILURE() << "the download succeeded";
  } catch (const NativeError& error) {
    ADD_FAILURE() << "reported as the store's own sentence: " << error.text();
  } catch (const BackendError& error) {
    EXPECT_EQ(error.kind(), BackendErrorKind::refused);
    EXPECT_EQ(error.status(), 502);
    EXPECT_STREQ(error.what(), BackendError::description(BackendErrorKind::refused));
  }
}

}  // namespace
}  // namespace quorvel::store
