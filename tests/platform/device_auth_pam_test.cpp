// Device-owner authentication through the system's PAM stack with a throwaway user. Creating
// the user needs root; elsewhere the tests are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/executor.h"
#include "platform/device_auth/linux/pam_authentication.h"
#include "platform/device_auth/owner_prompt.h"

namespace quorvel::platform {
namespace {

// An unknown service name falls back to PAM's "other" service, which on Debian includes the
// same common-auth and common-account as the shipped service file.
constexpr const char* kService = "quorvel-test";
constexpr const char* kPassword = "clave-de-prueba 1";

bool runCommand(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

class PamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "creating a throwaway user needs root";
    user_ = "qvpam" + std::to_string(std::random_device{}() % 1000000);
    ASSERT_TRUE(runCommand("useradd -M -N -s /usr/sbin/nologin " + user_ + " >/dev/null 2>&1"));
    created_ = true;
    ASSERT_TRUE(runCommand("echo '" + user_ + ":" + kPassword + "' | chpasswd"));
  }

  void TearDown() override {
    if (created_) runCommand("userdel " + user_ + " >/dev/null 2>&1");
  }

  std::string user_;
  bool created_ = false;
};

TEST_F(PamTest, TheConversationDecidesTheOutcome) {
  struct Case {
    const char* name;
    bool knownUser;
    std::optional<std::string> answer;
    PamOutcome outcome;
  };
  const Case cases[] = {
      {"right password", true, kPassword, PamOutcome::success},
      {"wrong password", true, "otra", PamOutcome::denied},
      // Debian's common-auth turns a failed conversation into a denial.
      {"conversation aborted", true, std::nullopt, PamOutcome::denied},
      {"unknown user", false, kPassword, PamOutcome::denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PamMessage::Kind> asked;
    PamConverse converse = [&](const PamMessage& message) -> std::optional<std::string> {
      asked.push_back(message.kind);
      return c.answer;
    };
    const std::string user = c.knownUser ? user_ : user_ + "x";
    EXPECT_EQ(authenticateWithPam(kService, user, converse, false), c.outcome);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), PamMessage::Kind::secret);
  }
}

// Answers or cancels from inside the prompt, as a person at the dialog would.
class ScriptedPromptFactory final : public OwnerPromptFactory {
 public:
  struct Script {
    bool cancel = false;
    std::string answer;
    int opened = 0;
    int closed = 0;
    std::string reason;
    std::string account;
    std::string cancelTitle;
    std::vector<std::string> questions;
  };

  explicit ScriptedPromptFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::unique_ptr<OwnerPrompt> open(const std::string& reason, const std::string& account,
                                    const std::string& cancelTitle,
                                    std::function<void()> cancelled) override {
    ++script_->opened;
    script_->reason = reason;
    script_->account = account;
    script_->cancelTitle = cancelTitle;
    return std::make_unique<Prompt>(script_, std::move(cancelled));
  }

 private:
  class Prompt final : public OwnerPrompt {
   public:
    Prompt(std::shared_ptr<Script> script, std::function<void()> cancelled)
        : script_(std::move(script)), cancelled_(std::move(cancelled)) {}
    ~Prompt() override { ++script_->closed; }
    void showMessage(const std::string&, bool) override {}
    void ask(const std::string& question, bool,
             std::function<void(std::string)> answered) override {
      script_->questions.push_back(question);
      if (script_->cancel) {
        cancelled_();
      } else {
        answered(script_->answer);
      }
    }

   private:
    std::shared_ptr<Script> script_;
    std::function<void()> cancelled_;
  };

  std::shared_ptr<Script> script_;
};

TEST_F(PamTest, TheAuthenticatorAsksThroughThePromptAndClosesIt) {
  struct Case {
    const char* name;
    bool cancel;
    DeviceOwnerOutcome outcome;
  };
  const Case cases[] = {
      {"answered", false, DeviceOwnerOutcome::success},
      {"cancelled", true, DeviceOwnerOutcome::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto executor = std::make_shared<core::ManualExecutor>();
    core::ScopedMainExecutor scope(executor);
    auto script = std::make_shared<ScriptedPromptFactory::Script>();
    script->cancel = c.cancel;
    script->answer = kPassword;
    PamDeviceOwnerAuthenticator authenticator(
        kService, std::make_shared<ScriptedPromptFactory>(script), user_);
    DeviceOwnerResult result =
        executor->runTask(authenticator.evaluate("Acceder a la información", "Cancelar"));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error.empty(), !c.cancel);
    executor->runUntilIdle();
    EXPECT_EQ(script->opened, 1);
    EXPECT_EQ(script->closed, 1);
    EXPECT_EQ(script->reason, "Acceder a la información");
    // Whose password: the account's login name, with its full name when it has one.
    EXPECT_EQ(script->account.rfind("Cuenta del equipo: ", 0), 0u) << script->account;
    EXPECT_NE(script->account.find(user_), std::string::npos) << script->account;
    EXPECT_EQ(script->cancelTitle, "Cancelar");
    // Our own label, whatever the system's language makes PAM say.
    ASSERT_FALSE(script->questions.empty());
    EXPECT_EQ(script->questions.front(), "Contraseña");
  }
}

TEST(OwnerAccountTest, NamesTheAccountByFullNameAndLoginName) {
  struct Row {
    const char* login;
    std::optional<std::string> fullName;
    const char* text;
  };
  const Row rows[] = {
      {"ana", "Ana Ruiz", "Cuenta del equipo: Ana Ruiz (ana)"},
      {"ana", std::nullopt, "Cuenta del equipo: ana"},
      {"ana", "", "Cuenta del equipo: ana"},
      {"root", "root", "Cuenta del equipo: root"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ownerAccountText(row.login, row.fullName), row.text) << row.login;
  }
}

TEST(PamUnavailableTest, NoUserIsAFailureWithoutAPrompt) {
  auto executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope(executor);
  auto script = std::make_shared<ScriptedPromptFactory::Script>();
  PamDeviceOwnerAuthenticator authenticator(
      kService, std::make_shared<ScriptedPromptFactory>(script), std::nullopt);
  DeviceOwnerResult result = executor->runTask(authenticator.evaluate("r", "Cancelar"));
  EXPECT_EQ(result.outcome, DeviceOwnerOutcome::failed);
  EXPECT_EQ(result.error, "La autenticación del sistema no está disponible.");
  EXPECT_EQ(script->opened, 0);
}

}  // namespace
}  // namespace quorvel::platform
