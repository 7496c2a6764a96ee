// The codec against a real Dovecot on loopback (fixture "peers"): commands built by the encoder
// are accepted as meant (synchronising and LITERAL+ literals, "*" for the largest UID, quoted
// and modified UTF-7 names, APPEND with flags and date, AUTHENTICATE with and without an initial
// response, IDLE and DONE), text with CR LF cannot break out of its command, and everything the
// server answers parses without an error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "mailproto/imap/command_encoder.hpp"
#include "mailproto/imap/command_stream.hpp"
#include "mailproto/imap/modified_utf7.hpp"
#include "mailproto/imap/response_parser.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::imap {
namespace {

// A blocking loopback client that runs one command at a time through CommandWriter and the
// parser, collecting every response up to the command's tagged one.
class WireClient : public ResponseSink {
 public:
  WireClient() {
    const auto& peers = kestovar::testing::peers();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(peers.imapPort));
    ::inet_pton(AF_INET, peers.host.c_str(), &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected_) readUntil([&] { return !responses.empty(); });  // the greeting
  }
  ~WireClient() override { ::close(fd_); }

  bool connected() const { return connected_; }

  /// Runs a command; `onContinuation` answers a "+" that no literal of ours waits for.
  std::vector<Response> run(EncodedCommand command,
                            std::function<void(const ContinuationRequest&)> onContinuation = {}) {
    const std::string tag = command.tag;
    lastCommand_ = command.joined().substr(0, 80);
    responses.clear();
    writer_.enqueue(std::move(command));
    write(writer_.takeWritable());
    std::size_t seen = 0;
    readUntil([&] {
      for (; seen < responses.size(); ++seen) {
        const Response& response = responses[seen];
        if (const auto* request = response.get<ContinuationRequest>()) {
          if (writer_.continuationReceived())
            write(writer_.takeWritable());
          else if (onContinuation)
            onContinuation(*request);
        }
        if (const auto* tagged = response.get<TaggedResponse>()) {
          writer_.commandCompleted(tagged->tag);
          if (tagged->tag == tag) return true;
        }
      }
      return false;
    });
    return responses;
  }

  void write(const std::string& bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  void onResponse(Response&& response) override { responses.push_back(std::move(response)); }
  void onError(const ParseError& error) override { errors.push_back(error); }

  std::vector<Response> responses;
  std::vector<ParseError> errors;
  TagGenerator tags;

 private:
  void readUntil(const std::function<bool()>& done) {
    char buffer[16384];
    while (!done()) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        std::string last;
        for (std::size_t i = responses.size() > 3 ? responses.size() - 3 : 0; i < responses.size(); ++i)
          last += "\n  " + describe(responses[i]);
        ADD_FAILURE() << "connection closed or timed out after " << lastCommand_ << "; last responses:" << last;
        return;
      }
      parser_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), *this);
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string lastCommand_;
  ResponseParser parser_;
  CommandWriter writer_;
};

const TaggedResponse& taggedOf(const std::vector<Response>& responses) {
  static const TaggedResponse none{};
  for (const auto& response : responses)
    if (const auto* tagged = response.get<TaggedResponse>()) return *tagged;
  return none;
}

// The user of this test program alone (the suite runs in parallel); mailbox names carry the
// process id so a repeated run starts clean.
const kestovar::testing::PeerUser& user() { return kestovar::testing::peers().pool.at(11); }
std::string unique(std::string_view base) { return std::string(base) + "-" + std::to_string(::getpid()); }

void login(WireClient& client) {
  auto answer = client.run(
      CommandBuilder(client.tags.next()).word("LOGIN").astring(user().user).astring(user().password).finish());
  ASSERT_EQ(taggedOf(answer).status, Status::ok);
}

TEST(DovecotCodec, EncodedCommandsAreUnderstoodAndAnswersParse) {
  WireClient client;
  ASSERT_TRUE(client.connected());
  login(client);

  // A quoted name, and a modified UTF-7 name that LIST gives back.
  const std::string quoted = unique("My \"Folder\"");
  const std::string utf8 = unique("K\xc3\xa4se & Brot");
  const std::string encoded = *encodeModifiedUTF7(utf8);
  EXPECT_EQ(taggedOf(client.run(CommandBuilder(client.tags.next()).word("CREATE").mailbox(quoted).finish())).status,
            Status::ok);
  EXPECT_EQ(taggedOf(client.run(CommandBuilder(client.tags.next()).word("CREATE").mailbox(encoded).finish())).status,
            Status::ok);

  // CR LF inside a name travels as a literal: the server sees one CREATE, never a DELETE.
  auto injected =
      client.run(CommandBuilder(client.tags.next()).word("CREATE").mailbox("x\r\nZ9 DELETE INBOX").finish());
  EXPECT_EQ(taggedOf(injected).status, Status::no);
  for (const auto& response : injected)
    EXPECT_FALSE(response.is<TaggedResponse>() && response.get<TaggedResponse>()->tag == "Z9");

  auto list = client.run(CommandBuilder(client.tags.next()).word("LIST").string("").listMailbox("*").finish());
  bool sawQuoted = false, sawEncoded = false, sawInbox = false;
  for (const auto& response : list) {
    if (const auto* entry = response.get<ListData>()) {
      sawQuoted = sawQuoted || entry->mailbox == quoted;
      sawInbox = sawInbox || entry->mailbox == "INBOX";
      if (entry->mailbox == encoded) {
        sawEncoded = true;
        EXPECT_EQ(decodeModifiedUTF7(entry->mailbox), std::optional<std::string>(utf8));
      }
    }
  }
  EXPECT_TRUE(sawQuoted && sawEncoded && sawInbox);

  // APPEND with a synchronising literal, then one with LITERAL+ that is large enough to arrive
  // in many pieces when fetched.
  const std::string small = "From: a@example.test\r\nSubject: codec\r\n\r\nbody\r\n";
  std::string large = "From: a@example.test\r\nSubject: large\r\n\r\n";
  while (large.size() < 300000) large += "line of body text that repeats to make the message long\r\n";
  auto appended = client.run(encodeAppend(client.tags.next(), quoted, {"\\Seen", "$Custom"},
                                          InternalDate::make(2024, 2, 29, 23, 59, 1, -330), small));
  ASSERT_EQ(taggedOf(appended).status, Status::ok);
  ASSERT_TRUE(taggedOf(appended).text.code.has_value());
  EXPECT_EQ(taggedOf(appended).text.code->name, "APPENDUID");
  ASSERT_EQ(
      taggedOf(client.run(encodeAppend(client.tags.next(), quoted, {}, std::nullopt, large, {true, false}))).status,
      Status::ok);

  ASSERT_EQ(taggedOf(client.run(CommandBuilder(client.tags.next()).word("SELECT").mailbox(quoted).finish())).status,
            Status::ok);
  auto fetched = client.run(CommandBuilder(client.tags.next())
                                .word("UID")
                                .word("FETCH")
                                .sequenceSet({{{1, kSequenceStar}}})
                                .openList()
                                .token("UID")
                                .token("FLAGS")
                                .token("BODYSTRUCTURE")
                                .token("BODY.PEEK[]")
                                .closeList()
                                .finish());
  ASSERT_EQ(taggedOf(fetched).status, Status::ok);
  std::vector<std::string> bodies;
  std::size_t pieces = 0;
  for (const auto& response : fetched) {
    if (response.is<FetchBodyBegin>()) bodies.emplace_back();
    if (const auto* bytes = response.get<FetchBodyBytes>()) {
      bodies.back() += bytes->bytes;
      ++pieces;
    }
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{small, large}));
  EXPECT_GT(pieces, 2u);

  // A search string with CR LF goes as a literal.
  auto search = client.run(CommandBuilder(client.tags.next())
                               .word("UID")
                               .word("SEARCH")
                               .word("CHARSET")
                               .word("UTF-8")
                               .word("SUBJECT")
                               .string("co\r\ndec")
                               .finish());
  EXPECT_EQ(taggedOf(search).status, Status::ok);

  // IDLE: the "+" is not a literal's, so it goes to the caller; DONE ends it.
  bool idling = false;
  auto idle = client.run(encodeIdle(client.tags.next()), [&](const ContinuationRequest&) {
    idling = true;
    client.write(encodeDone());
  });
  EXPECT_TRUE(idling);
  EXPECT_EQ(taggedOf(idle).status, Status::ok);

  // Dovecot ends the session when the selected mailbox is deleted: leave it first.
  client.run(CommandBuilder(client.tags.next()).word("UNSELECT").finish());
  for (const auto& name : {quoted, encoded})
    client.run(CommandBuilder(client.tags.next()).word("DELETE").mailbox(name).finish());
  client.run(CommandBuilder(client.tags.next()).word("LOGOUT").finish());
  EXPECT_TRUE(client.errors.empty()) << client.errors.front().description();
}

TEST(DovecotCodec, AuthenticatePlainWithAndWithoutInitialResponse) {
  const std::string credentials = std::string(1, '\0') + user().user + '\0' + user().password;
  {
    WireClient client;
    ASSERT_TRUE(client.connected());
    auto answer = client.run(encodeAuthenticate(client.tags.next(), "PLAIN", credentials));
    EXPECT_EQ(taggedOf(answer).status, Status::ok);
  }
  {
    WireClient client;
    ASSERT_TRUE(client.connected());
    bool challenged = false;
    auto answer = client.run(encodeAuthenticate(client.tags.next(), "PLAIN", std::nullopt),
                             [&](const ContinuationRequest& request) {
                               challenged = true;
                               EXPECT_EQ(decodeBase64(request.text), std::optional<std::string>(""));
                               client.write(encodeContinuationResponse(credentials));
                             });
    EXPECT_TRUE(challenged);
    EXPECT_EQ(taggedOf(answer).status, Status::ok);
    EXPECT_TRUE(client.errors.empty());
  }
}

}  // namespace
}  // namespace tarnwick::imap
