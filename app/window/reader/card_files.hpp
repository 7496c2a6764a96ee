#pragma once
// The files of a conversation's cards, as the shelf under a single message has them: each card
// keeps a selection of its files (a click selects as the shelf's grid does), a key or the menu acts
// on the selection when it holds the file in question and on that file alone otherwise (which it
// then selects), and a double click opens the selection or the file. The page draws each file's
// selection and download ring from the state given here; nothing of it is kept in the page.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/attachment.hpp"

namespace kestovar::reader {

class CardFiles {
 public:
  using Files = std::vector<quenvale::Attachment>;

  /// The files a card lists: the attachments that are not inline and have an id, in their order.
  static Files listed(const Files& attachments);

  /// A click on the file `attachmentId` of card `card` (listing `files`): that file alone, Control
  /// (`toggle`) adds or takes it out, Shift (`extend`) takes the files from the last one clicked.
  /// False when the card lists no such file.
  bool click(std::int64_t card, const Files& files, std::int64_t attachmentId, bool toggle, bool extend);
  /// What a key or the menu acts on for the file `attachmentId`: the selection when it holds the
  /// file, else the file alone, which becomes the selection. Empty when there is no such file.
  Files actOn(std::int64_t card, const Files& files, std::int64_t attachmentId);
  /// What a double click on the file opens: the selection when it holds the file, else the file.
  Files doubleClick(std::int64_t card, const Files& files, std::int64_t attachmentId) const;
  /// The selected files of a card, in its order.
  Files selection(std::int64_t card, const Files& files) const;
  bool isSelected(std::int64_t card, std::int64_t attachmentId) const;

  /// The cards shown now with their files: the others are forgotten, and selected files a card no
  /// longer lists leave its selection.
  void keep(const std::map<std::int64_t, Files>& cards);
  void clear() { cards_.clear(); }

  /// What the page draws, as JSON: for each listed file of each card, its card ("m") and id ("a"),
  /// whether it is selected ("s"), its ring ("r": the ring's value while it downloads, else -1)
  /// and its tooltip ("t"), as the shelf's tile has them.
  std::string pageState(const std::map<std::int64_t, Files>& cards,
                        const std::map<std::int64_t, double>& progress) const;

  /// What a screen reader hears of a file the keyboard is on: its name and size, whether it is
  /// selected, and where it stands ("report.pdf, 48.2 kB, selected, attachment 1 of 2").
  std::string spoken(std::int64_t card, const Files& files, std::int64_t attachmentId,
                     const std::map<std::int64_t, double>& progress) const;

 private:
  struct Selection {
    std::vector<std::int64_t> ids;
    std::optional<std::size_t> anchor;
  };
  static std::optional<std::size_t> indexOf(const Files& files, std::int64_t attachmentId);
  std::vector<std::size_t> indices(std::int64_t card, const Files& files) const;
  void select(std::int64_t card, const Files& files, const std::vector<std::size_t>& indices);
  std::map<std::int64_t, Selection> cards_;
};

}  // namespace kestovar::reader
