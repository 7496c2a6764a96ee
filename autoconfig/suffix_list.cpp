/*
 * Finds the registrable part of a host name by passing the rule matching to libpsl, whose context
 * is kept behind an opaque pointer. A list comes from load() or from parse(), which checks the
 * text before libpsl reads it. Both hand out a shared const object, and its owned_ flag tells the
 * destructor whether the context has to be freed. Failures at every stage are reported as
 * URLError.
 */
#include "autoconfig/suffix_list.hpp"

#include <libpsl.h>

#include <cstdint>
#include <cstdio>

#include "autoconfig/url_error.hpp"

namespace autoconfig {

namespace {

// Decodes each sequence to its code point, because a correct byte pattern can still hold a
// forbidden value. Lead bytes 0xC0 and 0xC1 are refused at once, as they could begin only overlong
// two-byte forms.
bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    std::uint32_t value;
    if (c < 0x80)
      extra = 0, value = c;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1, value = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2, value = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3, value = c & 0x07;
    else
      return false;
    // Since i is below size() the subtraction cannot wrap, and the check keeps bytes[i + k] in
    // range for a sequence cut off at the end.
    if (bytes.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool hasRule(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && line.substr(0, 2) != "//") return true;
    start = end + 1;
  }
  return false;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::shared_ptr<const SuffixList> SuffixList::load() {
  // psl_latest() reads the newest of the built-in data and the system's file; the context it
  // gives must be freed, while the built-in fallback must not.
  if (psl_ctx_t* latest = psl_latest(nullptr)) return std::shared_ptr<const SuffixList>(new SuffixList(latest, true));
  if (const psl_ctx_t* builtin = psl_builtin())
    return std::shared_ptr<const SuffixList>(new SuffixList(const_cast<psl_ctx_t*>(builtin), false));
  throw URLError(URLError::Code::cannotDecodeContentData);
}

std::shared_ptr<const SuffixList> SuffixList::parse(std::string_view data) {
  if (!isValidUTF8(data)) throw URLError(URLError::Code::cannotDecodeRawData);
  if (!hasRule(data)) throw URLError(URLError::Code::cannotDecodeContentData);
  // fmemopen() takes a writable buffer, so the view is copied. hasRule() has already ruled out a
  // size of zero.
  std::string copy(data);
  FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (!file) throw URLError(URLError::Code::cannotDecodeContentData);
  psl_ctx_t* context = psl_load_fp(file);
  std::fclose(file);
  if (!context) throw URLError(URLError::Code::cannotDecodeContentData);
  return std::shared_ptr<const SuffixList>(new SuffixList(context, true));
}

SuffixList::~SuffixList() {
  if (owned_) psl_free(static_cast<psl_ctx_t*>(context_));
}

// Matching uses the lowered name, while the result's host keeps the caller's spelling:
// "MX.Example.COM." gives domain "example.com" and host "MX.Example.COM.".
RegistrableDomain SuffixList::registrableDomain(std::string_view hostName) const {
  std::string host = lowered(hostName);
  if (!host.empty() && host.back() == '.') host.pop_back();
  auto* context = static_cast<const psl_ctx_t*>(context_);
  const char* registrable = host.empty() ? nullptr : psl_registrable_domain(context, host.c_str());
  if (!registrable) throw URLError(URLError::Code::dnsLookupFailed);
  // Both libpsl results point into host, so they are copied into the returned strings before host
  // is destroyed.
  const char* suffix = psl_unregistrable_domain(context, host.c_str());
  return RegistrableDomain{registrable, std::string(hostName), suffix ? suffix : ""};
}

std::string domain(std::string_view host) { return SuffixList::load()->registrableDomain(host).domain; }

}  // namespace autoconfig
