// The Composing settings' form values, read as the compose window's readers read them.
#include "app/model/compose/composing_settings.hpp"

#include "app/model/app_model.hpp"

namespace kestovar::composing {

// Gives the settings form its values through AppModel's own readers, so that a default is decided
// in one place.
std::string format(const Settings& settings) { return AppModel::composeFormatIsPlain(settings) ? "plain" : "rich"; }

std::string copySelfChoice(const Settings& settings) { return AppModel::composeCopySelf(settings); }

void chooseCopySelf(Settings& settings, const std::string& field) {
  // An empty choice writes only the switch: after "bcc" and then "", the stored field is still
  // "bcc".
  settings.set("composeCopySelf", !field.empty());
  if (!field.empty()) settings.set("composeCopySelfField", field);
}

std::int64_t undoDelay(const Settings& settings) { return AppModel::undoSendDelay(settings); }

const std::vector<std::int64_t>& undoDelayChoices() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::int64_t> choices = {0, 5, 10, 20, 30};
  return choices;
}

}  // namespace kestovar::composing
