#include "app/gtk/screens/section_screens.h"

namespace quorvel::app {

// The record screens and the legal AI screen are added here as they are built.
SectionScreens defaultSectionScreens() {
  return {};
}

}  // namespace quorvel::app
