#pragma once

#include <memory>

#include "app/gtk/screens/section_screens.h"
#include "app/screens/screen_model.h"
#include "workspace/navigation/external_opener.h"

namespace quorvel::app {

// What every native screen is built with besides the store.
struct ScreenEnvironment {
  SectionScreens screens;
  SiteLinks links;
  // Opens the screens' links in the desktop's browser.
  std::shared_ptr<workspace::ExternalOpener> opener;
};

}  // namespace quorvel::app
