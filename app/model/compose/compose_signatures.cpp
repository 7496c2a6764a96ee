// Signatures: the settings window's four changes, written off the main thread in the order asked,
// each followed by a read of what the store then holds (in the same step, off the main thread)
// and an upload of the signatures, and the lookups the compose window uses.
#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

using quenvale::Signature;

void ComposeOps::afterSignatureChange(SignatureRecords stored) {
  auto model = model_.lock();
  if (!model) return;
  // The store's link rules (a first linked signature becomes the default...) show only here.
  model->showSignatureRecords(std::move(stored));
  if (!filtersSaved) return;
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  model->environment().main->post([weak] {
    if (auto ops = weak.lock(); ops && ops->filtersSaved) ops->filtersSaved("signatures");
  });
}

void ComposeOps::queueSignatureWrite(SignatureWrite write) {
  auto model = model_.lock();
  if (!model) return;
  if (!signatureWrites_)
    signatureWrites_ = StoreWriteChain::make(model->db(), model->environment().background, model->environment().main);
  // The chain goes on without these operations or the model: a change asked just before the quit
  // is still written, and only its completion is dropped.
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  signatureWrites_->add([weak, body = std::move(write.write), done = std::move(write.done)](
                            const quenvale::AppDatabase& db) mutable -> StoreWriteChain::Landing {
    std::optional<Signature> saved;
    std::optional<std::string> failure;
    try {
      saved = body(db);
    } catch (const std::exception& error) {
      failure = std::string(error.what());
    }
    // What the store holds after the change is read here too, off the main thread.
    auto stored = AppModel::signatureRecords(db);
    return [weak, done = std::move(done), saved = std::move(saved), failure = std::move(failure),
            stored = std::move(stored)]() mutable {
      auto ops = weak.lock();
      if (!ops) return;
      if (auto model = ops->model_.lock(); model && failure) model->errorMessage = *failure;
      ops->afterSignatureChange(std::move(stored));
      if (done) done(std::move(saved));
    };
  });
}

void ComposeOps::saveSignature(Signature signature, std::function<void(std::optional<Signature>)> saved) {
  queueSignatureWrite({[signature = std::move(signature)](const quenvale::AppDatabase& db) -> std::optional<Signature> {
                         return db.saveSignature(signature);
                       },
                       std::move(saved)});
}

void ComposeOps::deleteSignature(std::int64_t id) {
  queueSignatureWrite({[id](const quenvale::AppDatabase& db) -> std::optional<Signature> {
                         db.deleteSignature(id);
                         return std::nullopt;
                       },
                       {}});
}

void ComposeOps::setSignature(std::int64_t signatureId, bool assigned, std::int64_t accountId) {
  queueSignatureWrite({[=](const quenvale::AppDatabase& db) -> std::optional<Signature> {
                         db.setSignature(signatureId, assigned, accountId);
                         return std::nullopt;
                       },
                       {}});
}

void ComposeOps::setDefaultSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId) {
  queueSignatureWrite({[=](const quenvale::AppDatabase& db) -> std::optional<Signature> {
                         db.setDefaultSignature(signatureId, accountId);
                         return std::nullopt;
                       },
                       {}});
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
