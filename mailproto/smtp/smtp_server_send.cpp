// The sending side of SMTPServer: the mail transaction, the content upload in slices under
// per-buffer timeouts, and the clean-up after a failure.
#include <asio/this_coro.hpp>

#include <mutex>

#include "mailproto/smtp/detail/cancellable_wait.hpp"
#include "mailproto/smtp/detail/server_templates.hpp"
#include "mailproto/smtp/submission_content.hpp"

namespace tarnwick {

/// How far the write of the buffer that ends with the end-of-data marker got.
struct SMTPServer::DispatchState {
  // Final write's outcome as this side knows it. A timeout or cancellation while the write is
  // pending leaves inFlight in place, because the late completion returns before touching the
  // state. sendSubmissionContent treats inFlight and succeeded alike: the server may hold the end
  // of the data.
  enum class EndOfDataWriteState { notStarted, inFlight, succeeded, failed };
  std::mutex lock;
  EndOfDataWriteState endOfDataWriteState = EndOfDataWriteState::notStarted;

  void set(EndOfDataWriteState s) {
    std::lock_guard guard(lock);
    endOfDataWriteState = s;
  }
  EndOfDataWriteState get() {
    std::lock_guard guard(lock);
    return endOfDataWriteState;
  }
};

// Settings shared by the buffers of one exchange. The writing coroutines take it by reference, so
// the caller keeps it in a named local until their co_await returns.
struct SMTPServer::WriteContext {
  std::shared_ptr<net::Channel> channel;
  Permit permit;
  double timeout;
  SMTPSendError::TimeoutStage timeoutStage;
  // Non-null also marks the bytes as message content: it selects the SMTPMessageContent wrapper
  // and enables the contentEnding call.
  std::shared_ptr<DispatchState> contentDispatchState;  // only for the content upload
};

namespace {

/// Settles one buffer write exactly once: by its completion, its timer or a cancellation.
struct WriteResolution {
  std::mutex lock;
  bool isResolved = false;
  // True for the first caller only. The completion, timer and cancellation paths each ask before
  // acting, so the losers leave the promise and the dispatch state alone.
  bool resolve() {
    std::lock_guard guard(lock);
    if (isResolved) return false;
    isResolved = true;
    return true;
  }
};

std::string notConnectedText() { return "Not connected to SMTP server. Call connect() first."; }

}  // namespace

// ---- public operations ----

asio::awaitable<SMTPSendResult> SMTPServer::sendEmail(Email email) {
  return holdingPermit<SMTPSendResult>(
      [this, email = std::move(email)](Permit permit) -> asio::awaitable<SMTPSendResult> {
        // Checks up to the submission throw a plain SMTPError and skip abortSubmission: no
        // transaction has been opened, so the connection stays usable as it is.
        if (!isConnected()) {
          log(LogLevel::error, "Attempting to send email without an active connection");
          throw SMTPError::connectionFailed(notConnectedText());
        }
        const auto recipients = email.allRecipients();
        if (recipients.empty()) throw SMTPError::sendFailed("At least one recipient is required");
        log(LogLevel::debug,
            "Sending email to " + std::to_string(recipients.size()) + " recipients with subject: " + email.subject);
        const auto regular = email.regularAttachments().size();
        const auto inlined = email.inlineAttachments().size();
        if (regular + inlined > 0)
          log(LogLevel::debug, "Email contains " + std::to_string(regular) + " regular attachments and " +
                                   std::to_string(inlined) + " inline attachments");
        // The text is built for the same 8BITMIME answer that submitBuiltMessage later puts into
        // MAIL FROM. The permit held across both reads keeps another operation from changing the
        // capabilities in between.
        const bool use8Bit = supports8BitMIME();
        std::string content = email.constructContent(use8Bit);
        if (use8Bit) log(LogLevel::debug, "Server supports 8BITMIME, using it for this email");
        const SMTPResponse reply = co_await submitBuiltMessage(content, email.sender.address, recipients, permit);
        log(LogLevel::debug, "Email sent successfully");
        co_return SMTPSendResult{reply};
      });
}

asio::awaitable<SMTPSendResult> SMTPServer::sendBuiltMessage(std::string message, EmailAddress sender,
                                                             std::vector<EmailAddress> recipients) {
  return holdingPermit<SMTPSendResult>(
      [this, message = std::move(message), sender = std::move(sender),
       recipients = std::move(recipients)](Permit permit) -> asio::awaitable<SMTPSendResult> {
        if (!isConnected()) throw SMTPError::connectionFailed(notConnectedText());
        // Unlike sendRawMessage, no scan for 8-bit bytes follows, so the caller must have built
        // the text to match supports8BitMIME().
        if (recipients.empty()) throw SMTPError::sendFailed("At least one recipient is required");
        const SMTPResponse reply = co_await submitBuiltMessage(message, sender.address, recipients, permit);
        log(LogLevel::debug, "Email sent successfully");
        co_return SMTPSendResult{reply};
      });
}

asio::awaitable<SMTPResponse> SMTPServer::submitBuiltMessage(const std::string& content,
                                                             const std::string& senderAddress,
                                                             const std::vector<EmailAddress>& recipients,
                                                             Permit permit) {
  // RFC 1870: a message over the announced limit is refused here, before a byte of it is sent,
  // and its size is announced so that the server can refuse it at MAIL FROM instead of after
  // the whole upload.
  const auto size = submissionSize(content);
  const auto limit = maximumMessageSizeOctets();
  // A size equal to the limit passes: with a limit of 1000, a message of 1000 is submitted and one
  // of 1001 throws. Without a known limit nothing is checked here.
  if (limit && *limit < size) throw SMTPError::messageTooLarge(size, *limit);
  // SIZE is passed on only when the server gave a limit; otherwise the parameter stays empty.
  MailFromCommand mailFrom(senderAddress, supports8BitMIME(), limit ? std::optional<std::int64_t>(size) : std::nullopt);
  co_return co_await performSubmission(std::move(mailFrom), recipients, content, permit);
}

asio::awaitable<SMTPSendResult> SMTPServer::sendRawMessage(std::string message, EmailAddress sender,
                                                           std::vector<EmailAddress> recipients) {
  // Only the address is used for the envelope; the rest of the sender value is dropped.
  return sendRawMessage(std::move(message), std::move(sender.address), std::move(recipients));
}

asio::awaitable<SMTPSendResult> SMTPServer::sendRawMessage(std::string message, std::string senderAddress,
                                                           std::vector<EmailAddress> recipients) {
  return holdingPermit<SMTPSendResult>(
      [this, message = std::move(message), senderAddress = std::move(senderAddress),
       recipients = std::move(recipients)](Permit permit) -> asio::awaitable<SMTPSendResult> {
        if (!isConnected()) throw SMTPError::connectionFailed(notConnectedText());
        if (recipients.empty()) throw SMTPError::sendFailed("At least one recipient is required");
        const bool eightBit = supports8BitMIME();
        if (!eightBit) {
          // The unsigned type matters: where char is signed, byte 0xC3 would read as -61 and the
          // comparison with 0x80 would miss it, while as unsigned char it is 195 and is caught.
          for (unsigned char c : message) {
            if (c >= 0x80)
              throw SMTPError::sendFailed("Message contains 8-bit content but server does not support 8BITMIME");
          }
        }
        // The server's limit binds a message however it was made: checked before any command and
        // announced in MAIL FROM (RFC 1870), as for a message built here.
        const auto size = submissionSize(message);
        const auto limit = maximumMessageSizeOctets();
        if (limit && *limit < size) throw SMTPError::messageTooLarge(size, *limit);
        MailFromCommand mailFrom(senderAddress, eightBit, limit ? std::optional<std::int64_t>(size) : std::nullopt);
        const SMTPResponse reply = co_await performSubmission(std::move(mailFrom), recipients, message, permit);
        log(LogLevel::debug, "Raw message sent successfully");
        co_return SMTPSendResult{reply};
      });
}

asio::awaitable<SMTPResponse> SMTPServer::reset() {
  return holdingPermit<SMTPResponse>([this](Permit permit) -> asio::awaitable<SMTPResponse> {
    if (!isConnected()) throw SMTPError::connectionFailed(notConnectedText());
    RsetCommand rset;
    co_return co_await executeCommand<SMTPResponse>(std::move(rset), permit, [](std::string tag, auto promise) {
      return std::make_shared<RsetHandler>(std::move(tag), std::move(promise));
    });
  });
}

// ---- the transaction ----

asio::awaitable<SMTPResponse> SMTPServer::performSubmission(MailFromCommand mailFrom,
                                                            const std::vector<EmailAddress>& recipients,
                                                            const std::string& content, Permit permit) {
  // All recipients are checked and turned into commands before MAIL FROM goes out, so a bad third
  // address fails with no transaction open on the server. commands[i] belongs to recipients[i];
  // the loop below relies on that pairing.
  std::vector<RcptToCommand> commands;
  commands.reserve(recipients.size());
  for (const auto& recipient : recipients) {
    if (!isValidSMTPAddress(recipient.address))
      throw SMTPError::invalidEmailAddress("Invalid recipient address: " + recipient.address);
    commands.push_back(RcptToCommand{recipient.address});
  }
  // Last point where a cancellation surfaces as the bare cancellation error. Once the first
  // exchange starts, it is wrapped in an SMTPSendError that carries the phase.
  if (co_await detail::isCancelled()) std::rethrow_exception(cancellationError());

  const auto& timeouts = submissionTimeouts_;
  // Arguments of the coroutine calls below are named, not temporaries: GCC 12 destroys a
  // temporary argument of a coroutine called inside co_await twice.
  std::string text = mailFrom.text();
  // Validation runs inside submissionExchange before anything is written, so its failure is
  // reported with the phase. The command is captured by copy because the closure is moved into
  // another coroutine.
  std::function<void()> check = [mailFrom] { mailFrom.validate(); };
  std::optional<EmailAddress> noRecipient;
  co_await submissionExchange<MailFromHandler>(SMTPSendError::Phase::mailFrom, std::move(text), std::move(check),
                                               timeouts.mailFromResponse, noRecipient, permit);
  // Recipients go one at a time, each waiting for its reply. An exchange that fails throws out of
  // the loop, so DATA is sent only after every recipient's exchange has succeeded; there is no
  // delivery to a part of the list.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto command = commands[i];
    std::string line = command.text();
    std::function<void()> recipientCheck = [command] { command.validate(); };
    std::optional<EmailAddress> recipient = recipients[i];
    co_await submissionExchange<RcptToHandler>(SMTPSendError::Phase::rcptTo, std::move(line), std::move(recipientCheck),
                                               timeouts.recipientResponse, recipient, permit);
  }
  std::string data = "DATA";
  std::function<void()> noCheck;
  co_await submissionExchange<DataHandler>(SMTPSendError::Phase::data, std::move(data), std::move(noCheck),
                                           timeouts.dataResponse, noRecipient, permit);
  if (contentStarting) contentStarting();
  co_return co_await sendSubmissionContent(content, permit);
}

template <class Handler>
asio::awaitable<SMTPResponse> SMTPServer::submissionExchange(SMTPSendError::Phase phase, std::string text,
                                                             std::function<void()> precheck, double timeout,
                                                             std::optional<EmailAddress> recipient, Permit permit) {
  gate_.checkCurrent(permit);
  // C++ does not allow co_await inside a catch handler, so the exception is stored here and the
  // clean-up, which must await, runs after the block. The same pattern recurs in the functions
  // below.
  std::exception_ptr early;
  // Own reference to the channel: abortSubmission clears channel_, while this exchange still uses
  // the channel and its loop.
  const auto channel = channel_;
  try {
    if (!channel) throw SMTPError::connectionFailed("Not connected to SMTP server");
    if (precheck) precheck();
  } catch (...) {
    early = std::current_exception();
  }
  if (early) {
    auto sendError = SMTPSendError::fromPhase(phase, early, recipient);
    SMTPSendError finalError = co_await abortSubmission(std::move(sendError), permit);
    throw finalError;
  }

  auto& loop = channel->eventLoop();
  // Shared by the reply handler, the response timer and the cancellation callback; whichever
  // settles it decides how the wait below ends.
  net::Promise<SMTPResponse> promise = loop.makePromise<SMTPResponse>();
  std::optional<net::Scheduled<void>> timer;
  std::exception_ptr error;
  SMTPResponse reply;
  try {
    const std::shared_ptr<net::ChannelHandler> handler = std::make_shared<Handler>(detail::newCommandTag(), promise);
    // The handler must be in the pipeline before the command is written, or a quick reply could
    // arrive with nothing waiting for it.
    co_await net::awaitFuture(channel->pipeline().addHandler(handler));
    const WriteContext context{channel, permit, timeout, SMTPSendError::TimeoutStage::commandWrite, nullptr};
    co_await writeSubmissionData(text, context);
    // The reply clock starts only once the command is written, and each buffer write has a timer
    // of its own. With 300 seconds for MAIL FROM, a one-buffer command may thus take up to 300
    // seconds to write and another 300 to be answered.
    timer.emplace(loop.scheduleTask(net::TimeAmount::fractionalSeconds(timeout), [promise] {
      promise.fail(SMTPSubmissionTimeoutError(SMTPSendError::TimeoutStage::commandResponse));
    }));
    const std::function<void()> onCancel = [promise] { promise.fail(cancellationError()); };
    const auto replied = promise.future();
    // Covers a cancellation requested before the wait begins, for instance while the command was
    // being written.
    if (co_await detail::isCancelled()) onCancel();
    reply = co_await detail::awaitCancellable(replied, onCancel);
  } catch (...) {
    error = std::current_exception();
  }
  if (timer) timer->cancel();
  if (!error) {
    flushWireLog();
    co_return reply;
  }
  // When adding the handler or writing failed, nothing has settled the promise yet; failing it
  // here keeps it from staying pending.
  promise.fail(error);
  flushWireLog();
  auto sendError = SMTPSendError::fromPhase(phase, error, recipient);
  SMTPSendError finalError = co_await abortSubmission(std::move(sendError), permit);
  throw finalError;
}

asio::awaitable<SMTPResponse> SMTPServer::sendSubmissionContent(const std::string& message, Permit permit) {
  if (co_await detail::isCancelled()) {
    auto sendError = SMTPSendError::fromPhase(SMTPSendError::Phase::content, cancellationError());
    SMTPSendError finalError = co_await abortSubmission(std::move(sendError), permit);
    throw finalError;
  }
  auto state = std::make_shared<DispatchState>();
  gate_.checkCurrent(permit);
  const auto channel = channel_;
  if (!channel) {
    auto sendError =
        SMTPSendError::fromPhase(SMTPSendError::Phase::content,
                                 std::make_exception_ptr(SMTPError::connectionFailed("Not connected to SMTP server")));
    SMTPSendError finalError = co_await abortSubmission(std::move(sendError), permit);
    throw finalError;
  }
  auto& loop = channel->eventLoop();
  net::Promise<SMTPResponse> promise = loop.makePromise<SMTPResponse>();
  std::optional<net::Scheduled<void>> timer;
  std::exception_ptr error;
  SMTPResponse reply;
  try {
    std::string upload = submissionUpload(message);
    const std::shared_ptr<net::ChannelHandler> handler =
        std::make_shared<SendContentHandler>(detail::newCommandTag(), promise);
    co_await net::awaitFuture(channel->pipeline().addHandler(handler));
    // The upload timeout applies to each buffer, not to the whole message: at 180 seconds, ten
    // buffers may take up to 1800 seconds as long as each one finishes in time.
    const WriteContext context{channel, permit, submissionTimeouts_.contentUpload,
                               SMTPSendError::TimeoutStage::contentUpload, state};
    co_await writeSubmissionData(upload, context);
    // The upload is a second copy of the message, no longer needed while waiting for the reply.
    // clear() alone would keep its capacity.
    upload.clear();
    upload.shrink_to_fit();
    timer.emplace(loop.scheduleTask(net::TimeAmount::fractionalSeconds(submissionTimeouts_.contentResponse), [promise] {
      promise.fail(SMTPSubmissionTimeoutError(SMTPSendError::TimeoutStage::contentResponse));
    }));
    const std::function<void()> onCancel = [promise] { promise.fail(cancellationError()); };
    const auto replied = promise.future();
    if (co_await detail::isCancelled()) onCancel();
    reply = co_await detail::awaitCancellable(replied, onCancel);
  } catch (...) {
    error = std::current_exception();
  }
  if (timer) timer->cancel();
  flushWireLog();
  if (!error) co_return reply;
  promise.fail(error);
  // Decides whether a retry could duplicate the message. With five buffers, a timeout on the third
  // finds notStarted, so the failure is an ordinary content-phase one; a timeout on the fifth
  // finds inFlight, and fromContentError classifies it knowing the server may have everything.
  const auto written = state->get();
  SMTPSendError sendError = written == DispatchState::EndOfDataWriteState::inFlight ||
                                    written == DispatchState::EndOfDataWriteState::succeeded
                                ? SMTPSendError::fromContentError(error)
                                : SMTPSendError::fromPhase(SMTPSendError::Phase::content, error);
  SMTPSendError finalError = co_await abortSubmission(std::move(sendError), permit);
  throw finalError;
}

// ---- writing ----

asio::awaitable<void> SMTPServer::writeSubmissionData(std::string_view bytes, const WriteContext& context) {
  // bytes is only a view; the caller's string must stay unchanged until this coroutine finishes.
  for (const auto& plan : SMTPSubmissionBufferPlan::plans(static_cast<std::int64_t>(bytes.size()))) {
    // Checked before each slice, so a long upload can stop midway. The final slice is then never
    // sent, and the server does not see the end of the data.
    if (co_await detail::isCancelled()) std::rethrow_exception(cancellationError());
    std::string buffer;
    buffer.reserve(static_cast<std::size_t>(plan.count) + (plan.isFinal ? 2 : 0));
    buffer.append(bytes.substr(static_cast<std::size_t>(plan.offset), static_cast<std::size_t>(plan.count)));
    // For a command this ends its line; for content it completes the line of the final dot.
    // Callers therefore pass their bytes without this last CR LF.
    if (plan.isFinal) buffer += "\r\n";
    // Runs before the state becomes inFlight, so an exception from the callback leaves notStarted
    // and the failure counts as not accepted.
    if (plan.isFinal && context.contentDispatchState && contentEnding) contentEnding();
    net::ByteBuffer bytesOfSlice(std::move(buffer));
    co_await writeSubmissionBuffer(std::move(bytesOfSlice), context, plan.isFinal);
  }
}

asio::awaitable<void> SMTPServer::writeSubmissionBuffer(net::ByteBuffer buffer, const WriteContext& context,
                                                        bool isFinal) {
  gate_.checkCurrent(context.permit);
  auto resolution = std::make_shared<WriteResolution>();
  auto& loop = context.channel->eventLoop();
  net::Promise<void> done = loop.makePromise<void>();
  const auto stage = context.timeoutStage;
  // Held by shared pointer so that both the completion and the cancellation closure can cancel it
  // after this call's locals are gone.
  auto timer = std::make_shared<net::Scheduled<void>>(
      loop.scheduleTask(net::TimeAmount::fractionalSeconds(context.timeout), [resolution, done, stage] {
        if (resolution->resolve()) done.fail(SMTPSubmissionTimeoutError(stage));
      }));
  const auto state = isFinal ? context.contentDispatchState : nullptr;
  // Set before the write is handed over: bytes may leave at once, and a completion that runs
  // immediately must not have its result overwritten by inFlight.
  if (state) state->set(DispatchState::EndOfDataWriteState::inFlight);
  std::any message;
  if (context.contentDispatchState) {
    message = SMTPMessageContent{std::move(buffer)};
  } else {
    message = std::move(buffer);
  }
  context.channel->writeAndFlush(std::move(message))
      .whenComplete([resolution, done, timer, state](const net::Result<void>& r) {
        // A completion that comes after the timeout or cancellation changes nothing, even if it
        // reports success; the error has already been decided.
        if (!resolution->resolve()) return;
        timer->cancel();
        // Recorded before the promise completes, so the resumed coroutine reads the final state.
        if (state)
          state->set(r.isSuccess() ? DispatchState::EndOfDataWriteState::succeeded
                                   : DispatchState::EndOfDataWriteState::failed);
        done.tryComplete(r);
      });
  // Named, not a temporary inside co_await: GCC 12 would destroy the closure twice.
  const std::function<void()> onCancel = [resolution, done, timer] {
    // Cancelling only ends the wait; a buffer already handed to the channel is not taken back.
    if (!resolution->resolve()) return;
    timer->cancel();
    done.fail(cancellationError());
  };
  const auto written = done.future();
  if (co_await detail::isCancelled()) onCancel();
  co_await detail::awaitCancellable(written, onCancel);
}

// ---- after a failure ----

asio::awaitable<SMTPSendError> SMTPServer::abortSubmission(SMTPSendError error, Permit permit) {
  log(LogLevel::error, error.description());
  const bool isReply = error.reason.kind == SMTPSendError::Reason::Kind::reply;
  // The connection is kept only after a definite reply other than 421, with which a server
  // announces that it is closing. After a timeout or cancellation a late reply could be taken for
  // the answer to the next command, and once DATA is accepted, a RSET would be read as message
  // text. The order of the tests also guards response, which is read only for a reply.
  if (error.acceptance == SMTPSendError::Acceptance::ambiguous || !isReply || error.reason.response->code == 421) {
    co_await closeConnectionAfterFailedSubmission(permit);
    co_return error;
  }
  // The server has answered the content itself, which ends the transaction, so there is nothing
  // left for RSET to clear.
  if (error.phase == SMTPSendError::Phase::content) co_return error;
  std::exception_ptr rsetError;
  try {
    // A refusal such as 550 for the second recipient leaves the sender and the first recipient
    // pending on the server; RSET drops them so that the next submission starts clean.
    RsetCommand rset;
    co_await executeCommand<SMTPResponse>(std::move(rset), permit, [](std::string tag, auto promise) {
      return std::make_shared<RsetHandler>(std::move(tag), std::move(promise));
    });
  } catch (...) {
    rsetError = std::current_exception();
  }
  // If RSET fails, the server's transaction state is unknown, so the connection is dropped. The
  // caller still receives the original error, not this one.
  if (rsetError) {
    log(LogLevel::warning, "RSET after rejected transaction failed: " + errorText(rsetError));
    co_await closeConnectionAfterFailedSubmission(permit);
  }
  co_return error;
}

asio::awaitable<void> SMTPServer::closeConnectionAfterFailedSubmission(Permit permit) {
  gate_.checkCurrent(permit);
  std::shared_ptr<net::Channel> channel;
  {
    // The channel is taken out under the lock and closed after its release: readers see the
    // disconnected state at once, and the mutex is not held across a co_await.
    std::lock_guard guard(stateLock_);
    channel = std::move(channel_);
    channel_.reset();
    isTLSEnabled_ = false;
    transportEncrypted_ = false;
    capabilities_.clear();
  }
  // Nothing to close when the connection is already gone, as when an exchange failed for lack of a
  // channel.
  if (!channel) co_return;
  try {
    co_await net::awaitFuture(channel->close());
  } catch (...) {
    // Logged and swallowed, so a failing close does not replace the submission error that
    // abortSubmission returns.
    log(LogLevel::debug, "Channel close after failed submission reported: " + errorText(std::current_exception()));
  }
}

}  // namespace tarnwick
