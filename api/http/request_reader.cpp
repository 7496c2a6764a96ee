// llhttp underneath the request reader.

#include "api/http/request_reader.hpp"

#include <llhttp.h>

namespace mailapi {

struct RequestReader::Impl {
  HTTPLimits limits;
  BodyLimit bodyLimit;
  llhttp_t parser{};
  llhttp_settings_t settings{};
  HTTPRequest request;
  std::string field, value;
  bool inValue = false;
  bool started = false;
  bool complete = false;
  bool wantsContinue = false;
  bool head = false;
  bool stopAfterHead = false;
  bool stoppedAtHead = false;
  bool dropping = false;  // the body is read past, not kept
  std::size_t headerBytes = 0;
  std::uint64_t bodyBytesRead = 0;
  std::uint64_t declared = 0;  // the Content-Length of the current request's head
  std::size_t maxBody = 0;
  int refusal = 0;  // status of a limit that stopped the parser

  static Impl& of(llhttp_t* p) { return *static_cast<Impl*>(p->data); }

  void finishField() {
    if (inValue) {
      request.headers.emplace_back(std::move(field), std::move(value));
      field.clear();
      value.clear();
      inValue = false;
    }
  }
  int refuse(int status) {
    refusal = status;
    return HPE_USER;
  }

  static int onMessageBegin(llhttp_t* p) {
    of(p).started = true;
    // Room for the fields a client usually sends, taken at once.
    of(p).request.headers.reserve(16);
    return HPE_OK;
  }
  static int onURL(llhttp_t* p, const char* at, std::size_t length) {
    auto& self = of(p);
    if (self.request.target.size() + length > self.limits.maxTargetBytes) return self.refuse(414);
    self.request.target.append(at, length);
    return HPE_OK;
  }
  static int onHeaderField(llhttp_t* p, const char* at, std::size_t length) {
    auto& self = of(p);
    self.finishField();
    self.headerBytes += length;
    if (self.headerBytes > self.limits.maxHeaderBytes) return self.refuse(431);
    self.field.append(at, length);
    return HPE_OK;
  }
  static int onHeaderFieldComplete(llhttp_t* p) {
    auto& self = of(p);
    if (self.request.headers.size() + 1 > self.limits.maxHeaderCount) return self.refuse(431);
    // White space between a field name and its colon is refused (RFC 9112 section 5.1): proxies
    // disagree about such fields, which is how requests are smuggled.
    if (!isFieldName(self.field)) return self.refuse(400);
    self.inValue = true;
    return HPE_OK;
  }
  static int onHeaderValue(llhttp_t* p, const char* at, std::size_t length) {
    auto& self = of(p);
    self.headerBytes += length;
    if (self.headerBytes > self.limits.maxHeaderBytes) return self.refuse(431);
    self.value.append(at, length);
    return HPE_OK;
  }
  static int onHeadersComplete(llhttp_t* p) {
    auto& self = of(p);
    self.finishField();
    self.head = true;
    auto& r = self.request;
    r.method = llhttp_method_name(static_cast<llhttp_method_t>(p->method));
    const auto question = r.target.find('?');
    r.path = r.target.substr(0, question);
    if (question != std::string::npos) r.query = r.target.substr(question + 1);
    if (r.path.empty()) r.path = "/";
    self.maxBody = self.bodyLimit ? self.bodyLimit(r) : 0;
    self.declared = p->content_length;
    // A declared length over the limit is refused before a byte of the body is read.
    if ((p->flags & F_CONTENT_LENGTH) && p->content_length > self.maxBody) return self.refuse(413);
    if (p->http_major == 1 && p->http_minor == 1) {
      if (auto expect = r.header("Expect")) {
        if (!equalsIgnoringCase(*expect, "100-continue")) return self.refuse(417);
        self.wantsContinue = true;
      }
    }
    if (self.stopAfterHead) {
      self.stoppedAtHead = true;
      return HPE_PAUSED;
    }
    return HPE_OK;
  }
  static int onBody(llhttp_t* p, const char* at, std::size_t length) {
    auto& self = of(p);
    if (self.dropping) return HPE_OK;
    if (self.request.body.size() + length > self.maxBody) return self.refuse(413);
    self.request.body.append(at, length);
    self.bodyBytesRead += length;
    return HPE_OK;
  }
  static int onMessageComplete(llhttp_t* p) {
    auto& self = of(p);
    self.request.keepAlive = llhttp_should_keep_alive(p) != 0;
    self.complete = true;
    // Stop here: a pipelined request that follows is read only after this one is answered.
    return HPE_PAUSED;
  }
};

RequestReader::RequestReader(HTTPLimits limits, BodyLimit bodyLimit) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->bodyLimit = std::move(bodyLimit);
  auto& s = impl_->settings;
  llhttp_settings_init(&s);
  s.on_message_begin = Impl::onMessageBegin;
  s.on_url = Impl::onURL;
  s.on_header_field = Impl::onHeaderField;
  s.on_header_field_complete = Impl::onHeaderFieldComplete;
  s.on_header_value = Impl::onHeaderValue;
  s.on_headers_complete = Impl::onHeadersComplete;
  s.on_body = Impl::onBody;
  s.on_message_complete = Impl::onMessageComplete;
  llhttp_init(&impl_->parser, HTTP_REQUEST, &impl_->settings);
  impl_->parser.data = impl_.get();
}

RequestReader::~RequestReader() = default;

RequestReader::Result RequestReader::push(std::string_view data) {
  auto& self = *impl_;
  if (self.complete) return {State::complete, 0, 0};
  if (self.stoppedAtHead) return {State::head, 0, 0};
  const llhttp_errno_t error = llhttp_execute(&self.parser, data.data(), data.size());
  if (error == HPE_OK) return {State::needMore, data.size(), 0};
  if (error == HPE_PAUSED && self.stoppedAtHead) {
    const char* stop = llhttp_get_error_pos(&self.parser);
    const std::size_t consumed = stop ? static_cast<std::size_t>(stop - data.data()) : data.size();
    return {State::head, consumed, 0};
  }
  if (error == HPE_PAUSED && self.complete) {
    const char* stop = llhttp_get_error_pos(&self.parser);
    const std::size_t consumed = stop ? static_cast<std::size_t>(stop - data.data()) : data.size();
    return {State::complete, consumed, 0};
  }
  // A limit stopped the parser (from a data callback as HPE_USER, from the head callback as its
  // own error code).
  if (self.refusal != 0) return {State::failed, 0, self.refusal};
  if (error == HPE_INVALID_VERSION) return {State::failed, 0, 505};
  return {State::failed, 0, 400};
}

HTTPRequest RequestReader::take() {
  auto& self = *impl_;
  HTTPRequest request = std::move(self.request);
  self.request = HTTPRequest{};
  self.field.clear();
  self.value.clear();
  self.inValue = false;
  self.started = false;
  self.complete = false;
  self.wantsContinue = false;
  self.head = false;
  self.stoppedAtHead = false;
  self.dropping = false;
  self.declared = 0;
  self.headerBytes = 0;
  self.maxBody = 0;
  llhttp_resume(&self.parser);
  return request;
}

void RequestReader::stopAfterHead() { impl_->stopAfterHead = true; }

HTTPRequest& RequestReader::current() { return impl_->request; }

int RequestReader::admit(std::optional<std::size_t> bodyLimit, bool drop) {
  auto& self = *impl_;
  if (!self.stoppedAtHead) return 0;
  self.stoppedAtHead = false;
  self.dropping = drop;
  if (bodyLimit && *bodyLimit < self.maxBody) self.maxBody = *bodyLimit;
  if (const auto declared = declaredLength(); declared && *declared > self.maxBody) {
    // Failed for good: a later push answers the same refusal.
    self.refusal = 413;
    return 413;
  }
  llhttp_resume(&self.parser);
  return 0;
}

std::optional<std::uint64_t> RequestReader::declaredLength() const {
  if (impl_->parser.flags & F_CHUNKED) return std::nullopt;
  if (!(impl_->parser.flags & F_CONTENT_LENGTH)) return 0;
  // llhttp counts the length down as the body arrives; the head's value is the one wanted.
  return impl_->declared;
}

std::uint64_t RequestReader::bodyBytesRead() const { return impl_->bodyBytesRead; }

bool RequestReader::takeContinue() {
  const bool wanted = impl_->wantsContinue;
  impl_->wantsContinue = false;
  return wanted;
}

bool RequestReader::inRequest() const { return impl_->started && !impl_->complete; }

bool RequestReader::headRead() const { return impl_->head; }

}  // namespace mailapi
