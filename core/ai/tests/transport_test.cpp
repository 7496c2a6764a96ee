// The transfer itself over TLS: a Claude answer from an HTTPS server that the session trusts
// through the test CA, and the same server refused when the CA is not given.
#include "core/ai/http_stream.hpp"
#include "core/ai/tests/chat_fixture.hpp"
#include "testing/https/https_server.hpp"

namespace quenvale::testing {
namespace {

TEST_F(ChatFixture, ClaudeAnswerOverTLS) {
  kestovar::testing::HTTPSTestServer server([](const kestovar::testing::HTTPExchange&) {
    kestovar::testing::HTTPReply reply;
    reply.contentType = "text/event-stream";
    reply.body = anthropic::answer({"Secure ", "hello"});
    return reply;
  });
  auto session = std::make_shared<AISession>();
  session->endpoints.anthropic = server.baseURL();
  session->caFile = kestovar::testing::TestCertificates::shared().caFile.string();
  std::vector<AIMessage> messages = {{AIMessage::Role::user, "Hi"}};
  auto values = run(
      ChatFixture::values(AIChat::stream("s", messages, AIEngine::claude("k", "claude-haiku-5-5"), "low", session)));
  EXPECT_EQ(values.back(), "Secure hello");
  EXPECT_EQ(server.requests().at(0).target, "/v1/messages");

  session->caFile.reset();
  EXPECT_THROW(run(ChatFixture::values(
                   AIChat::stream("s", messages, AIEngine::claude("k", "claude-haiku-5-5"), "low", session))),
               TransferError);
}

}  // namespace
}  // namespace quenvale::testing
