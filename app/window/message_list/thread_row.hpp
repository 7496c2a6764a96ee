#pragma once
// A message of an expanded conversation, listed under the conversation's row and indented: the
// unread dot and the answered mark (both keep their place when hidden), the message's own
// sender, flag, attachment mark and date, and one line of its text.

#include <cstdint>
#include <memory>
#include <string>

#include "app/window/message_list/message_row.hpp"

namespace kestovar {

class ThreadRow : public Gtk::Box {
 public:
  explicit ThreadRow(RowContext& context);
  ~ThreadRow() override;

  /// Shows the conversation member whose row tag is `tag` (its negated id), reading it from the
  /// model's expanded conversations whenever they change, until unbound.
  void bind(std::int64_t tag);
  void unbind();
  std::int64_t tag() const { return tag_; }

 private:
  void draw();

  RowContext& context_;
  std::int64_t tag_ = 0;
  Gtk::Box* dot_ = nullptr;
  Gtk::Image* answered_ = nullptr;
  Gtk::Label* sender_ = nullptr;
  Gtk::Image* flag_ = nullptr;
  Gtk::Image* attachment_ = nullptr;
  Gtk::Label* date_ = nullptr;
  Gtk::Label* snippet_ = nullptr;
  std::string flagClass_;
  std::string shownName_;
  std::unique_ptr<Watch> content_;
};

}  // namespace kestovar
