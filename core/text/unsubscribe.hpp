#pragma once
// Leaving a mailing list: the List-Unsubscribe header (RFC 2369) with its addresses in angle
// brackets, and one-click unsubscribing by a single HTTPS POST (RFC 8058).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace quenvale {

class HTTPSession;

struct Unsubscribe {
  /// A mailto address from the header: the address always holds "@".
  struct Mailto {
    std::string address;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    friend bool operator==(const Mailto&, const Mailto&) = default;
  };

  struct OneClick {
    std::string url;
    friend bool operator==(const OneClick&, const OneClick&) = default;
  };
  struct Email {
    Mailto mailto;
    friend bool operator==(const Email&, const Email&) = default;
  };
  struct Website {
    std::string url;
    friend bool operator==(const Website&, const Website&) = default;
  };
  /// How to leave the list: oneClick(URL), email(Mailto) or website(URL).
  using Method = std::variant<OneClick, Email, Website>;

  /// The HTTPS address for the one-click POST; present only when the List-Unsubscribe-Post
  /// value asks for one-click and `web` is an HTTPS address (it is then `web`).
  std::optional<std::string> oneClick;
  /// The first http or https address of the header.
  std::optional<std::string> web;
  /// The first usable mailto address of the header.
  std::optional<Mailto> mailto;

  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;

  /// Reads the List-Unsubscribe and List-Unsubscribe-Post values; nothing when the header
  /// offers no usable address. A value it gives always has `web` or `mailto`.
  static std::optional<Unsubscribe> fromHeaders(std::optional<std::string_view> header,
                                                std::optional<std::string_view> post);

  /// One-click when offered, else a mail to the list, else its web page.
  std::optional<Method> preferred() const;

  /// Sends the one-click POST (RFC 8058 section 3.2) and returns on a 2xx answer. Throws
  /// UnsubscribeError when the list answers otherwise, and HTTPError when no answer arrives
  /// (no connection, time-out after 30 seconds, TLS failure). Without a session an
  /// ephemeral one is made for this call. Blocking: call it off the user-interface thread.
  ///
  /// The address comes from untrusted mail, so every request, the first one included, goes
  /// only to an address that resolves to a public one (HTTPError refusedAddress otherwise;
  /// tests name their loopback server in the session's reachableLocalEndpoints), and
  /// redirects are followed only to https on the same host and port; a redirect that is not
  /// followed is the final answer and so is rejected with its status.
  static void performOneClick(const std::string& url, const HTTPSession* session = nullptr);

  /// Whether a one-click request to `from` may follow a redirect to `to`: only to https on
  /// the same host and port. Another host could be anyone the sender of the mail chose.
  static bool followsRedirect(const std::string& from, const std::string& to);
};

/// The list refused the one-click request.
class UnsubscribeError : public std::runtime_error {
 public:
  /// `status` is the HTTP status code, or 0 when the answer was not an HTTP response.
  static UnsubscribeError rejected(int status);

  int status() const { return status_; }
  friend bool operator==(const UnsubscribeError& a, const UnsubscribeError& b) { return a.status_ == b.status_; }

 private:
  UnsubscribeError(int status, const std::string& description) : std::runtime_error(description), status_(status) {}
  int status_;
};

}  // namespace quenvale
