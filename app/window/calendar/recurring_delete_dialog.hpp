#pragma once
// The calendar's questions, each in a dialog of its own that follows one of the model's optional
// values (ScopeQuestion); those about a repeating event are here:
// - before a repeating event is deleted: only this occurrence, this and all later ones (where the
//   series can end there), or the whole series; it follows the model's `deleteScopeEvent`;
// - before a change of one occurrence is saved: for this event only, or for all events of the
//   series; it follows the model's `editScopeDraft`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/model/observation.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

class CalendarContext;

/// What a question dialog says and offers. Its close answer (Escape, the dialog's going) is
/// "cancel", which must be one of the responses.
struct QuestionText {
  struct Response {
    std::string id;
    std::string label;
    AdwResponseAppearance appearance = ADW_RESPONSE_DEFAULT;
  };
  std::string title;
  std::string message;
  std::vector<Response> responses;
  std::string defaultResponse = "cancel";
  /// Shown below the message (a field the answer reads), when given.
  Gtk::Widget* extra = nullptr;
};

/// One shown question dialog. It answers once: with the chosen response, or "cancel" when it is
/// closed or destroyed otherwise (with its window); close() takes it away without an answer.
class QuestionWindow {
 public:
  using Answered = std::function<void(const std::string& response)>;
  QuestionWindow() = default;
  ~QuestionWindow() { close(); }
  QuestionWindow(const QuestionWindow&) = delete;
  QuestionWindow& operator=(const QuestionWindow&) = delete;

  /// `anchor`: a widget of the window the dialog belongs to.
  void show(Gtk::Widget& anchor, const QuestionText& text, Answered answered);
  void close();
  /// The dialog while it is shown (tests).
  GtkWidget* dialog() const { return dialog_; }

 private:
  void answer(const std::string& response);
  /// Lets go of the dialog (its keyboard focus too) and its window; returns the dialog, if any.
  GtkWidget* release();
  GtkWidget* dialog_ = nullptr;
  /// The window the dialog is shown over while it is.
  GtkWidget* parent_ = nullptr;
  Answered answered_;
};

/// A question shown while `pending` holds a value, about that value: opened when it is set, asked
/// again about the new value when it changes while shown, closed when it is emptied. Every way out
/// empties it: an answer (before `answer` runs, so a second request may ask again at once),
/// Escape, and the question's going with its window. `answer` gets the response and a copy of the
/// value the shown question was asked about, whatever `pending` holds by then.
template <class Value>
class ScopeQuestion {
 public:
  using Ask = std::function<QuestionText(const Value&)>;
  using Answer = std::function<void(const std::string& response, Value value)>;

  /// `keep` holds the owner of `pending` for as long as the question lives.
  ScopeQuestion(Registrar& registrar, std::shared_ptr<void> keep, Observed<std::optional<Value>>& pending,
                Gtk::Widget& anchor, Ask ask, Answer answer)
      : keep_(std::move(keep)), pending_(pending), anchor_(anchor), ask_(std::move(ask)), answer_(std::move(answer)) {
    watch_ = std::make_unique<Watch>(registrar, [this] { draw(); });
  }
  ~ScopeQuestion() {
    watch_.reset();
    window_.close();
    if (asked_) pending_ = std::nullopt;
  }
  ScopeQuestion(const ScopeQuestion&) = delete;
  ScopeQuestion& operator=(const ScopeQuestion&) = delete;

  /// The dialog while it is shown (tests).
  GtkWidget* dialog() const { return window_.dialog(); }

 private:
  void draw() {
    const auto& pending = pending_.get();
    if (pending == asked_) return;
    window_.close();
    asked_ = pending;
    if (!asked_) return;
    window_.show(anchor_, ask_(*asked_), [this](const std::string& response) {
      Value value = std::move(*asked_);
      asked_.reset();
      pending_ = std::nullopt;
      answer_(response, std::move(value));
    });
  }

  std::shared_ptr<void> keep_;
  Observed<std::optional<Value>>& pending_;
  Gtk::Widget& anchor_;
  Ask ask_;
  Answer answer_;
  std::optional<Value> asked_;
  QuestionWindow window_;
  std::unique_ptr<Watch> watch_;
};

class RecurringDeleteDialog {
 public:
  /// `anchor`: a widget of the window the dialog belongs to. The calendar side is attached.
  RecurringDeleteDialog(CalendarContext& context, Gtk::Widget& anchor);
  ~RecurringDeleteDialog();

 private:
  std::unique_ptr<ScopeQuestion<quenvale::CalendarStore::Event>> question_;
};

class RecurringEditDialog {
 public:
  /// `anchor`: a widget of the window the dialog belongs to. The calendar side is attached.
  RecurringEditDialog(CalendarContext& context, Gtk::Widget& anchor);
  ~RecurringEditDialog();

 private:
  std::unique_ptr<ScopeQuestion<EventDraft>> question_;
};

}  // namespace kestovar
