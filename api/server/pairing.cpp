// The pairing name and the pairing gate.

#include "api/server/pairing.hpp"

#include <unicode/uchar.h>

#include "core/support/unicode_text.hpp"

namespace mailapi {

// Vets the name an app gives and limits how often a pairing question is put: a begin() that
// returns true holds the gate until finish().
std::optional<std::string> cleanAppName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::u32string text = quenvale::unicode::toUtf32(quenvale::unicode::trimmedWhiteSpace(*name));
  // Counted in code points after trimming, so 40 may take 160 bytes of UTF-8.
  if (text.empty() || text.size() > 40) return std::nullopt;
  for (char32_t c : text) {
    // Marks count too, so letters with combining accents pass.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    const bool alphanumeric = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (!alphanumeric && std::u32string_view(U" .-_()").find(c) == std::u32string_view::npos) return std::nullopt;
  }
  return quenvale::unicode::toUtf8(text);
}

PairingGate::PairingGate(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool PairingGate::begin() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  while (!asked_.empty() && now - asked_.front() >= limits_.window) asked_.pop_front();
  // A refusal is not recorded, so retrying does not prolong the wait.
  if (pending_ || asked_.size() >= limits_.questionsPerWindow) return false;
  pending_ = true;
  asked_.push_back(now);
  return true;
}

// The question's time stays in asked_, so finishing early frees no place in the window.
void PairingGate::finish() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

}  // namespace mailapi
