// The legal AI screen against the stand-in's AI endpoints: minimum content and limits, the
// consent, a conversation with follow-ups, failures kept pending and retried with the same
// request id, the decision analysis with its document, the reset and the export.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screens/legal_ai_model.h"
#include "core/json.h"
#include "store/standin_store_fixture.h"

namespace quorvel::app {
namespace {

namespace demo = standin::demo;

// The question an analysis model gets when its context loads, with or without a readable document.
// A reset puts a shorter prompt in its place, so the two texts must stay distinct.
constexpr const char* kLongPrompt =
    "Resume fielmente la resolución aportada: identificación, antecedentes, razonamiento, fallo y "
    "puntos pendientes de contraste con el original.";

// Repeats one count times, and one may be a multi-byte sequence. size() of the result is therefore
// in bytes: characters(30, a four-byte emoji) is 120 bytes yet 30 characters, which is what the
// cases counting characters rely on.
std::string characters(std::size_t count, const char* one = "a") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += one;
  return text;
}

// Each test starts signed in as the demo user, so the store already has a selected firm. The draft
// bodies below expect that firm's id, and switching to the firm where the user only reads turns
// sending off.
class LegalAiTest : public store::testing::StandinStoreTest {
 protected:
  void SetUp() override {
    StandinStoreTest::SetUp();
    signInDemo();
  }

  // A conversation: an optional matter, never a document, and the legal_chat action, which the
  // draft body echoes as its action field.
  std::shared_ptr<LegalAiModel> chat(std::optional<core::Uuid> matter = std::nullopt) {
    return LegalAiModel::create(store_, matter, std::nullopt, "legal_chat");
  }
  // A decision analysis: never a matter, an optional document, and the judgment_summary action.
  // With a document, loadContext reads its latest version into the source.
  std::shared_ptr<LegalAiModel> analysis(std::optional<core::Uuid> document = std::nullopt) {
    return LegalAiModel::create(store_, std::nullopt, document, "judgment_summary");
  }

  // Parses the body of every recorded request to the draft endpoint, in arrival order. Callers
  // clear the server's log first, so only their own sends are counted.
  std::vector<nlohmann::json> draftsSent() {
    std::vector<nlohmann::json> bodies;
    for (auto& request : requestsTo("/api/native/ai/draft"))
      bodies.push_back(core::parseJson(request.body));
    return bodies;
  }

  // The question is set before the consent because any change of the question clears it. In the
  // other order the send would find no consent and send nothing.
  void ask(LegalAiModel& model, std::string question) {
    model.setQuestion(std::move(question));
    model.setConsent(true);
    run(model.send());
  }
};

// A question alone needs 30 characters. A source of at least 100 lets a question of 15 through,
// but not one of 9.
TEST_F(LegalAiTest, MinimumContentOfAConversation) {
  auto model = chat();
  struct Case {
    std::string question;
    std::string source;
    bool enough;
  };
  const Case cases[] = {
      {characters(29), "", false},
      {characters(30), "", true},
      // Emoji count as one character each.
      {characters(30, "\xF0\x9F\x98\x80"), "", true},
      {characters(15), characters(99), false},
      {characters(15), characters(100), true},
      {characters(9), characters(100), false},
  };
  // One model is reused for every case; each case sets both fields, so no earlier value carries
  // over.
  for (const auto& c : cases) {
    // The trace shows the source only by its byte size, since its text is a repeated letter.
    SCOPED_TRACE(c.question + " / " + std::to_string(c.source.size()));
    model->setQuestion(c.question);
    model->setSource(c.source);
    EXPECT_EQ(model->canSend(), c.enough);
  }
}

// The question is counted after trimming spaces: twelve bytes holding three letters fail, while
// ten letters padded by spaces pass. The source is measured in UTF-16 units, so 50 four-byte emoji
// (200 bytes) make exactly the 100 needed.
TEST_F(LegalAiTest, MinimumContentOfADecisionAnalysis) {
  auto model = analysis();
  struct Case {
    std::string question;
    std::string source;
    bool enough;
  };
  const Case cases[] = {
      {characters(10), characters(99), false},
      {characters(10), characters(100), true},
      {"   abc      ", characters(100), false},
      {"  " + characters(10) + "  ", characters(100), true},
      // 50 emoji are 100 UTF-16 units.
      {characters(10), characters(50, "\xF0\x9F\x98\x80"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    model->setQuestion(c.question);
    model->setSource(c.source);
    EXPECT_EQ(model->canSend(), c.enough);
  }
}

TEST_F(LegalAiTest, LimitsConsentAndStatusGateTheSendButton) {
  auto model = chat();
  // No status is loaded yet, so the model shows its checking sentence.
  EXPECT_EQ(model->statusText(), "Comprobando disponibilidad de la IA del despacho…");
  run(model->loadContext());
  ASSERT_TRUE(model->status());
  // The loaded status reports 25 remaining requests; the conversation test sees this drop to 24
  // after one answer.
  EXPECT_EQ(model->statusText(), "25 consultas disponibles · Proveedor de IA de demostración");
  EXPECT_EQ(model->statusSymbol(), "checkmark.shield");
  EXPECT_TRUE(model->aiAvailable());

  // Exactly 3000 characters is within the question limit, so only the missing consent keeps send
  // disabled. The counter writes the limit with a dot as thousands separator.
  model->setQuestion(characters(3000));
  EXPECT_FALSE(model->sendEnabled());
  model->setConsent(true);
  EXPECT_TRUE(model->sendEnabled());
  EXPECT_TRUE(model->counterText().starts_with("3000/3.000 · Solo se envían"));
  // One character over the limit: the change itself clears the consent, and consent given again
  // still does not enable send.
  model->setQuestion(characters(3001));
  EXPECT_FALSE(model->consent());
  model->setConsent(true);
  EXPECT_FALSE(model->sendEnabled());
  EXPECT_TRUE(model->counterText().starts_with("3001/3.000"));

  // Every change of the question, the source or the mode clears the consent.
  model->setQuestion(characters(40));
  // Each pass gives consent and then makes exactly one kind of change, so each change is checked
  // on its own.
  for (int change = 0; change < 3; ++change) {
    model->setConsent(true);
    if (change == 0) model->setQuestion(characters(41));
    if (change == 1) model->setSource("Contrato");
    if (change == 2) model->setMode("study");
    EXPECT_FALSE(model->consent()) << change;
  }
  // Setting the same value is no change.
  model->setConsent(true);
  // The mode is already study from the last pass, so this set is no change and the consent
  // survives.
  model->setMode("study");
  EXPECT_TRUE(model->consent());

  // One character over the 120,000 source bound, the same bound quoted by the extraction sentence
  // in AppearanceFailures, keeps send disabled despite the consent.
  model->setSource(characters(120'001));
  model->setConsent(true);
  EXPECT_FALSE(model->sendEnabled());

  // A reader of the firm cannot send.
  model->setSource("");
  // The source is now empty and the 41-character question from the first pass remains, so only the
  // firm switch can block the send.
  model->setConsent(true);
  store_->selectedFirm = firm(demo::firmOrtega);
  EXPECT_FALSE(model->aiAvailable());
  EXPECT_FALSE(model->sendEnabled());
}

// After an answer, history holds the question and then the answer. The question and consent are
// cleared, one request is taken from the remaining count, and the source can no longer be edited.
TEST_F(LegalAiTest, ConversationCarriesTheRecentExchanges) {
  auto model = chat();
  run(model->loadContext());
  // The requests made by the status load are dropped, so draftsSent sees only the sends made here.
  server_->clearReceivedRequests();
  model->setMode("strategy");
  ask(*model, "¿Qué plazo hay para contestar a una demanda de juicio verbal?");
  ASSERT_EQ(model->answers().size(), 1u);
  ASSERT_EQ(model->history().size(), 2u);
  EXPECT_EQ(model->history()[0].role, "user");
  EXPECT_EQ(model->history()[0].content,
            "¿Qué plazo hay para contestar a una demanda de juicio verbal?");
  EXPECT_EQ(model->history()[1].role, "assistant");
  EXPECT_EQ(model->history()[1].content, model->answers()[0].body);
  EXPECT_EQ(model->question(), "");
  EXPECT_FALSE(model->consent());
  EXPECT_FALSE(model->pending());
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->status()->remaining, 24);
  EXPECT_FALSE(model->sourceEditable());

  auto sent = draftsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "legal_chat");
  EXPECT_EQ(sent[0]["chatMode"], "strategy");
  EXPECT_EQ(sent[0]["title"], "Consulta jurídica");
  EXPECT_EQ(sent[0]["facts"], "");
  // The first draft carries an empty conversation: only earlier exchanges go in it, never the
  // question being sent.
  EXPECT_EQ(sent[0]["conversation"], nlohmann::json::array());
  EXPECT_EQ(sent[0]["disclosureAccepted"], true);
  EXPECT_FALSE(sent[0].contains("matterId"));
  // The firm id travels as upper-case UUID text, and so does matterId below. The task insert in
  // the record screen tests sends its matter id in lower case.
  EXPECT_EQ(sent[0]["firmId"], firm(demo::firmMartin).upper());

  // A ten-character follow-up is enough once there is history.
  model->setQuestion("¿Y después?");
  // The follow-up is far below the 30 characters a first question needs; the existing history
  // lowers that bar.
  EXPECT_TRUE(model->canSend());
  model->setConsent(true);
  run(model->send());
  ASSERT_EQ(model->answers().size(), 2u);
  sent = draftsSent();
  ASSERT_EQ(sent.size(), 2u);
  // The second draft carries both earlier messages, with the user's question first.
  ASSERT_EQ(sent[1]["conversation"].size(), 2u);
  EXPECT_EQ(sent[1]["conversation"][0]["content"],
            "¿Qué plazo hay para contestar a una demanda de juicio verbal?");
  // A new send gets a new id. A retry is different: it repeats the stored body.
  EXPECT_NE(sent[1]["id"], sent[0]["id"]);
}

TEST_F(LegalAiTest, MatterContextIsSentWithAConversation) {
  auto matters = run(store_->records("matters", std::nullopt, std::nullopt));
  ASSERT_FALSE(matters.empty());
  // Uses the first matter the store lists; its id must come back as matterId.
  auto model = chat(matters.front().id);
  run(model->loadContext());
  server_->clearReceivedRequests();
  ask(*model, "Resume los riesgos principales de este expediente para el cliente.");
  auto sent = draftsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["matterId"], matters.front().id.upper());
}

// A 503 with a readable message shows that message. The exchange stays pending with its consent,
// every field locks, and the button becomes a retry that resends the stored body.
TEST_F(LegalAiTest, FailedSendStaysPendingAndTheRetryRepeatsTheRequest) {
  auto model = chat();
  run(model->loadContext());
  server_->clearReceivedRequests();
  // Makes the next single AI call fail with status 503 and that message.
  server_->failNextAiCalls(1, 503, "El servicio de IA está saturado.");
  ask(*model, "¿Procede la reconvención en un juicio ordinario de reclamación?");
  EXPECT_EQ(model->error(), "El servicio de IA está saturado.");
  ASSERT_TRUE(model->pending());
  // The consent is kept while pending, so the retry needs no new confirmation.
  EXPECT_TRUE(model->consent());
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(model->showsPendingNote());
  EXPECT_EQ(model->sendLabel(), "Reintentar confirmación");
  EXPECT_FALSE(model->questionEditable());
  EXPECT_FALSE(model->modeEditable());
  EXPECT_FALSE(model->sourceEditable());
  EXPECT_TRUE(model->answers().empty());

  // The retry is allowed even when the status says no more are available.
  store_->selectedFirm = firm(demo::firmOrtega);
  // Availability is false in the read-only firm, but the pending retry is still enabled.
  EXPECT_FALSE(model->aiAvailable());
  EXPECT_TRUE(model->sendEnabled());
  // The firm is switched back before the retries actually run.
  store_->selectedFirm = firm(demo::firmMartin);

  // Without a readable error the fixed sentence is shown.
  server_->failNextAiCalls(1, 500, std::nullopt);
  // A 500 without a message gives the fixed sentence instead.
  run(model->send());
  EXPECT_EQ(model->error(),
            "No se pudo confirmar la operación. Comprueba la conexión antes de repetirla.");

  // The third attempt succeeds, which clears both the error and the pending state.
  run(model->send());
  EXPECT_EQ(model->error(), "");
  EXPECT_FALSE(model->pending());
  ASSERT_EQ(model->answers().size(), 1u);
  auto sent = draftsSent();
  ASSERT_EQ(sent.size(), 3u);
  // Both retries repeat the first body exactly, id included.
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], sent[0]);
  // Only the successful attempt took a request from the 25.
  EXPECT_EQ(model->status()->remaining, 24);
}

// Three attempts reach the server once. Nothing is sent without consent or without a firm, and a
// second start while busy is dropped.
TEST_F(LegalAiTest, SendWithoutConsentFirmOrWhileBusyDoesNothing) {
  auto model = chat();
  run(model->loadContext());
  server_->clearReceivedRequests();
  model->setQuestion(characters(40));
  // No consent has been given yet, so nothing is sent.
  run(model->send());
  store_->selectedFirm = std::nullopt;
  model->setConsent(true);
  // There is consent but no selected firm, so still nothing is sent.
  run(model->send());
  store_->selectedFirm = firm(demo::firmMartin);
  model->startSend();
  EXPECT_TRUE(model->busy());
  // Ignored because the first send is still running.
  model->startSend();
  // Steps the executor until the single send has finished.
  executor_->runUntil([&] { return !model->busy(); });
  EXPECT_EQ(draftsSent().size(), 1u);
  EXPECT_EQ(model->answers().size(), 1u);
}

// Adds version 7 of the first listed document as plain text. The analysis must load it, send it
// under its name, and reset to the shorter prompt.
TEST_F(LegalAiTest, DecisionAnalysisLoadsItsDocumentAndResetsToTheShortPrompt) {
  auto documents = run(store_->records("documents", std::nullopt, std::nullopt));
  ASSERT_FALSE(documents.empty());
  standin::StoredVersion stored;
  stored.firmId = std::string(demo::firmMartin);
  stored.documentId = documents.front().id.lower();
  stored.version = 7;
  stored.storagePath = stored.firmId + "/" + stored.documentId + "/sentencia.txt";
  stored.mimeType = "text/plain";
  // Seven prefix characters plus 150 make 157, above the 100 the extraction requires.
  stored.bytes = "FALLO: " + characters(150, "x");
  server_->addDocumentVersion(stored);

  auto model = analysis(documents.front().id);
  // The heading and the send label follow the action even before any load.
  EXPECT_EQ(model->headingLabel(), "Análisis de la resolución");
  EXPECT_EQ(model->sendLabel(), "Analizar resolución");
  run(model->loadContext());
  EXPECT_TRUE(model->sourceOpen());
  EXPECT_EQ(model->question(), kLongPrompt);
  EXPECT_EQ(model->source(), stored.bytes);
  // The source name carries the version number of the loaded document.
  EXPECT_EQ(model->sourceName(), "Resolución adjunta · versión 7");
  EXPECT_EQ(model->error(), "");

  server_->clearReceivedRequests();
  model->setConsent(true);
  run(model->send());
  auto sent = draftsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "judgment_summary");
  EXPECT_EQ(sent[0]["title"], "Resumen de la resolución");
  EXPECT_EQ(sent[0]["sourceName"], "Resolución adjunta · versión 7");
  EXPECT_EQ(sent[0]["conversation"], nlohmann::json::array());

  // Asking only raises the confirmation; nothing is cleared until resetConversation.
  model->askToReset();
  EXPECT_TRUE(model->resetConfirmation());
  model->resetConversation();
  EXPECT_TRUE(model->answers().empty());
  EXPECT_TRUE(model->history().empty());
  EXPECT_EQ(model->source(), "");
  EXPECT_EQ(model->sourceName(), "");
  // The reset puts back the shorter prompt, not kLongPrompt, and leaves the source open and empty.
  EXPECT_EQ(model->question(),
            "Resume fielmente la resolución aportada: antecedentes, razonamiento, fallo y puntos "
            "pendientes de contraste.");
  EXPECT_TRUE(model->sourceOpen());
  // The reset starts a settings request. The test waits for it and drains the executor, so it has
  // ended before the fixture does.
  executor_->runUntil([&] { return requestsTo("/api/native/ai/settings").size() >= 1; });
  executor_->runUntilIdle();
}

// A locked store makes the context load fail with the general sentence and no status. The long
// prompt and an open, empty source are still set.
TEST_F(LegalAiTest, AppearanceFailures) {
  // A judgment without a document still gets the long prompt and an open, empty source.
  store_->locked = true;
  auto model = analysis();
  run(model->loadContext());
  EXPECT_EQ(model->error(),
            "No se pudo consultar la IA. Comprueba tu conexión o su configuración en la web.");
  EXPECT_FALSE(model->status());
  EXPECT_TRUE(model->sourceOpen());
  EXPECT_EQ(model->question(), kLongPrompt);
  store_->locked = false;

  // The store's own sentence for a document that cannot be read.
  auto missing = analysis(core::Uuid::random());
  run(missing->loadContext());
  EXPECT_EQ(missing->error(), "El documento no está disponible o supera 5 MB.");
  EXPECT_EQ(missing->source(), "");

  // An extraction failure is shown by its text.
  auto documents = run(store_->records("documents", std::nullopt, std::nullopt));
  standin::StoredVersion stored;
  stored.firmId = std::string(demo::firmMartin);
  stored.documentId = documents.front().id.lower();
  stored.version = 9;
  stored.storagePath = stored.firmId + "/" + stored.documentId + "/corto.txt";
  stored.mimeType = "text/plain";
  // Six characters, far below the 100 minimum, so the extraction's sentence with both bounds is
  // shown.
  stored.bytes = "Breve.";
  server_->addDocumentVersion(stored);
  auto tooShort = analysis(documents.front().id);
  run(tooShort->loadContext());
  EXPECT_EQ(tooShort->error(),
            "Comprueba el texto: debe contener al menos 100 caracteres y como máximo 120.000. Los "
            "PDF escaneados necesitan reconocimiento de texto previo.");
}

// The export starts with a fixed heading and a blank line, then holds each exchange. A cancelled
// reset keeps everything; a confirmed one also drops the half-typed question.
TEST_F(LegalAiTest, ResetOfAConversationAndTheExport) {
  auto model = chat();
  run(model->loadContext());
  ask(*model, "¿Cuál es el plazo de prescripción de una acción de reclamación de cantidad?");
  ASSERT_EQ(model->answers().size(), 1u);
  const auto exported = model->exportDocument().data;
  EXPECT_TRUE(
      exported.starts_with("QUORVEL · Propuestas para revisión profesional\n\n¿Cuál es el "
                           "plazo de prescripción"));
  EXPECT_NE(exported.find(model->answers()[0].body), std::string::npos);

  // A question typed but not sent; the confirmed reset empties it as well.
  model->setQuestion("Una pregunta a medio escribir");
  model->askToReset();
  // Cancelling closes the confirmation and keeps the answer.
  model->cancelReset();
  EXPECT_EQ(model->answers().size(), 1u);
  model->resetConversation();
  EXPECT_EQ(model->question(), "");
  EXPECT_TRUE(model->answers().empty());
  // With no exchanges, the export is the heading and blank line alone.
  EXPECT_EQ(model->exportDocument().data, "QUORVEL · Propuestas para revisión profesional\n\n");
  // true reports a failed export and sets the sentence; in the record screen tests, false leaves
  // the error empty.
  model->exportFinished(true);
  EXPECT_EQ(model->error(), "No se completó la exportación.");
}

// A UTF-8 text file becomes the source under its file name and clears an earlier import error and
// the consent. A file the import refuses leaves the source and name as they were.
TEST_F(LegalAiTest, ImportedFileBecomesTheSource) {
  // The process id keeps this folder apart from runs in other processes.
  const auto folder =
      std::filesystem::temp_directory_path() / ("quorvel-ai-import-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string text = "Contrato de arrendamiento. " + characters(120, "c");
  std::ofstream(folder / "contrato.txt", std::ios::binary) << text;
  // 120 letters followed by a byte the import does not take as UTF-8 text.
  std::ofstream(folder / "latin1.txt", std::ios::binary) << characters(120) + "\xf1";

  auto model = chat();
  // An earlier failure is set so the successful import can be seen to clear it.
  model->importFailed("No se pudo abrir el archivo elegido.");
  // Consent is given before the import; the import must clear it because the source changes.
  model->setConsent(true);
  run(model->importFile(folder / "contrato.txt"));
  EXPECT_EQ(model->source(), text);
  EXPECT_EQ(model->sourceName(), "contrato.txt");
  EXPECT_EQ(model->error(), "");
  EXPECT_FALSE(model->consent());

  run(model->importFile(folder / "latin1.txt"));
  EXPECT_EQ(model->error(),
            "Aporta un PDF con texto o un archivo TXT en UTF-8. Puedes preparar DOCX desde Quorvel "
            "web.");
  EXPECT_EQ(model->source(), text);
  EXPECT_EQ(model->sourceName(), "contrato.txt");
  std::filesystem::remove_all(folder);
}

// The model is dropped while its send is in flight. Its expiry shows the operation holds no strong
// reference to it, and the request still reaches the server with no model left to update.
TEST_F(LegalAiTest, ScreenGoneBeforeTheAnswerAppliesNothing) {
  auto model = chat();
  run(model->loadContext());
  model->setQuestion(characters(40));
  model->setConsent(true);
  model->startSend();
  std::weak_ptr<LegalAiModel> weak = model;
  model.reset();
  EXPECT_TRUE(weak.expired());
  // The request still completes at the host.
  executor_->runUntil([&] { return !requestsTo("/api/native/ai/draft").empty(); });
  // Lets the completion run while the model is already gone.
  executor_->runUntilIdle();
}

}  // namespace
}  // namespace quorvel::app
