// The contact cards of the screenshot data set: the people of its mail and calendars.

#include "core/sample/screenshot_data.hpp"

namespace quenvale {

std::vector<ScreenshotData::ContactCard> ScreenshotData::contacts() {
  const std::string company(companyName);
  // Phone numbers from the United Kingdom range set aside for drama (07700 900000 to 900999).
  return {
      {"demo-1",
       "James",
       "",
       "Carter",
       "",
       std::string(partnerCompany),
       std::string(partnerJobTitle),
       {{"work", std::string(partnerAddress)}},
       {{"mobile", "+44 7700 900123"}}},
      {"demo-2", "noah", "", "patel", "", company, "", {{"work", std::string(colleagueAddress)}}, {}},
      {"demo-3",
       "Emma",
       "",
       "Bennett",
       "",
       "",
       "",
       {{"home", std::string(familyAddress)}},
       {{"mobile", "+44 7700 900456"}}},
      {"demo-4",
       "Camille",
       "",
       "Laurent",
       "",
       std::string(clientStudio),
       "",
       {{"work", std::string(clientAddress)}},
       {}},
      {"demo-5", "sam", "", "Okafor", "", "", "", {}, {{"mobile", "+44 7700 900789"}}},
      {"demo-6", "Maya", "", "chen", "", company, "", {}, {}},
      {"demo-7", "Ludwig", "", "van Beethoven", "", "", "Composer", {}, {}},
      {"demo-8",
       "Leo",
       "",
       "Fischer",
       "",
       std::string(developerStudio),
       "",
       {{"work", std::string(developerAddress)}},
       {}},
  };
}

}  // namespace quenvale
