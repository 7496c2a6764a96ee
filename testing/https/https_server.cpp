/*
 * Runs a TLS server on a loopback port inside the test process and answers requests through a
 * callback. The constructor loads the shared certificates, binds, and starts one thread. That
 * thread polls the listener and a pipe, and takes a connection from handshake to close before it
 * accepts the next. A parsed request is recorded under the mutex and then passed to the handler,
 * whose reply is written back. The destructor writes to the pipe and joins the thread before it
 * releases the descriptors and the context that the thread uses.
 */
#include "testing/https/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestovar::testing {

namespace {

std::filesystem::path makeCertificates(const std::filesystem::path& parent) {
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / "making-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for test certificates");
  std::filesystem::path dir = pattern;
  {
    // The enclosing block closes the stream, so ext.cnf is complete on disk before openssl reads
    // it.
    std::ofstream ext(dir / "ext.cnf");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:example.test,DNS:*.example.test,"
           "DNS:example.org.test,DNS:*.example.org.test,DNS:mx-host.test,DNS:*.mx-host.test,"
           "DNS:ispdb.test,DNS:*.ispdb.test\n"
           "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
  }
  std::string d = dir.string();
  // Makes the CA, then a server key and request, then signs the request with the CA. The host
  // names come from ext.cnf at the signing step. The && chain turns a failure of any step into a
  // nonzero exit status.
  std::string script =
      "cd '" + d +
      "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=Kestovar Test CA' -keyout ca.key -out ca.pem "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout server.key -out server.csr >/dev/null 2>&1 && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile ext.cnf "
      "-out server.pem >/dev/null 2>&1";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make test certificates");
  return dir;
}

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  // Made once per build tree and kept there: test processes running side by side each make a
  // set in a folder of their own and the first to rename it into place wins.
  static const TestCertificates certificates = [] {
    std::filesystem::path parent = KESTOVAR_HTTPS_CERTIFICATES_DIR;
    std::filesystem::path dir = parent / "current";
    if (!std::filesystem::exists(dir / "server.pem")) {
      auto made = makeCertificates(parent);
      std::error_code error;
      // A directory cannot be renamed over a non-empty one, so a process that comes second gets an
      // error, deletes its own set and uses the one in place. The folder appears under its final
      // name in one step, with the files already in it.
      std::filesystem::rename(made, dir, error);
      if (error) std::filesystem::remove_all(made, error);
    }
    return TestCertificates{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  }();
  return certificates;
}

HTTPSTestServer::HTTPSTestServer(Handler handler) : handler_(std::move(handler)) {
  // A client that gives up mid-answer (a refused certificate, say) must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  const auto& certificates = TestCertificates::shared();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate_file(context, certificates.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificates.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test certificate");
  context_ = context;

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe");
  // Started last, because serve() uses the listener, the pipe and the context at once.
  thread_ = std::thread([this] { serve(); });
}

HTTPSTestServer::~HTTPSTestServer() {
  // The byte makes the pipe readable and wakes a poll that has no timeout. A connection already
  // being handled is finished first.
  char byte = 0;
  (void)!::write(stopPipe_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HTTPSTestServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string HTTPSTestServer::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

std::vector<HTTPExchange> HTTPSTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HTTPSTestServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so a stop request wins over a waiting connection.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HTTPSTestServer::handle(int fd) {
  // Limits each receive to five seconds, so that a silent client cannot hold the only thread
  // forever.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  // A connection that fails its handshake is neither recorded nor shown to the handler.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string data;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  // Searches all data so far, so a blank line split across two reads is still found. The last read
  // may also bring the start of the body.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      SSL_free(ssl);
      return;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HTTPExchange exchange;
  std::string head = data.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' '), lastSpace = requestLine.rfind(' ');
  exchange.method = requestLine.substr(0, firstSpace);
  exchange.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  // `at` stands on the CRLF before a header line, hence the +2. The last line has no CRLF of its
  // own in `head`, so it runs to the end and stops the loop.
  for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      exchange.headers[lowercased(line.substr(0, colon))] = value;
    }
    at = next;
  }
  // operator[] adds an empty "host" entry when the client sent none.
  exchange.host = exchange.headers["host"];
  std::size_t contentLength = 0;
  if (auto it = exchange.headers.find("content-length"); it != exchange.headers.end())
    contentLength = std::stoul(it->second);
  exchange.body = data.substr(headerEnd + 4);
  while (exchange.body.size() < contentLength) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    exchange.body.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a client that has its reply can already find the
    // request in requests(). The lock is released first, which lets a handler call requests()
    // itself.
    requests_.push_back(exchange);
  }
  HTTPReply reply = handler_(exchange);
  std::string extra;
  // Each header brings its own leading CRLF, because the text is inserted after a Content-Type
  // line that is not yet ended.
  for (const auto& [name, value] : reply.headers) extra += "\r\n" + name + ": " + value;
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                         "\r\nContent-Type: " + reply.contentType + extra +
                         "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                         reply.body;
  SSL_write(ssl, response.data(), static_cast<int>(response.size()));
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace kestovar::testing
