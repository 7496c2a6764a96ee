// Signatures: the settings window's four changes, each followed by a reload of what the store
// holds and an upload of the signatures, and the lookups the compose window uses.
#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"

namespace kestovar {

using quenvale::Signature;

void ComposeOps::afterSignatureChange() {
  auto model = model_.lock();
  if (!model) return;
  // The store's link rules (a first linked signature becomes the default...) show only here.
  model->reloadSignatures();
  if (!filtersSaved) return;
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  model->environment().main->post([weak] {
    if (auto ops = weak.lock(); ops && ops->filtersSaved) ops->filtersSaved("signatures");
  });
}

std::optional<Signature> ComposeOps::saveSignature(Signature signature) {
  auto model = model_.lock();
  if (!model) return std::nullopt;
  std::optional<Signature> saved;
  try {
    saved = model->db()->saveSignature(std::move(signature));
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }
  afterSignatureChange();
  return saved;
}

void ComposeOps::deleteSignature(std::int64_t id) {
  auto model = model_.lock();
  if (!model) return;
  try {
    model->db()->deleteSignature(id);
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }
  afterSignatureChange();
}

void ComposeOps::setSignature(std::int64_t signatureId, bool assigned, std::int64_t accountId) {
  auto model = model_.lock();
  if (!model) return;
  try {
    model->db()->setSignature(signatureId, assigned, accountId);
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }
  afterSignatureChange();
}

void ComposeOps::setDefaultSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId) {
  auto model = model_.lock();
  if (!model) return;
  try {
    model->db()->setDefaultSignature(signatureId, accountId);
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }
  afterSignatureChange();
}

bool ComposeOps::isSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId) {
  auto model = model_.lock();
  if (!model || !signatureId) return false;
  const auto& links = model->signatureAccountIds.peek();
  auto linked = links.find(accountId);
  return linked != links.end() && linked->second.count(*signatureId);
}

std::int64_t ComposeOps::accountCount(std::optional<std::int64_t> signatureId) {
  auto model = model_.lock();
  if (!model || !signatureId) return 0;
  std::int64_t count = 0;
  for (const auto& [account, ids] : model->signatureAccountIds.peek()) count += ids.count(*signatureId) ? 1 : 0;
  return count;
}

std::vector<Signature> ComposeOps::signatures(std::optional<std::int64_t> accountId,
                                              std::optional<std::int64_t> keeping) {
  auto model = model_.lock();
  if (!model) return {};
  std::vector<Signature> offered;
  for (const auto& signature : model->signatures.peek()) {
    if (!signature.id) continue;
    // A signature the draft already uses stays offered after it was unlinked.
    if ((keeping && *signature.id == *keeping) || (accountId && isSignature(signature.id, *accountId)))
      offered.push_back(signature);
  }
  return offered;
}

std::optional<Signature> ComposeOps::defaultSignature(std::optional<std::int64_t> accountId) {
  auto model = model_.lock();
  if (!model || !accountId) return std::nullopt;
  const auto& defaults = model->defaultSignatureIds.peek();
  auto chosen = defaults.find(*accountId);
  if (chosen == defaults.end()) return std::nullopt;
  for (const auto& signature : model->signatures.peek()) {
    if (signature.id == chosen->second) return signature;
  }
  return std::nullopt;
}

}  // namespace kestovar
