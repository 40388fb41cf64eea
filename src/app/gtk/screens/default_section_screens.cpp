#include "app/gtk/screens/record_screens.h"
#include "app/gtk/screens/section_screens.h"

namespace quorvel::app {

// The record screens and the legal AI screen are added here as they are built.
SectionScreens defaultSectionScreens() {
  SectionScreens screens;
  addRecordScreens(screens);
  return screens;
}

}  // namespace quorvel::app
