// How the container's tips look: a bordered box in the tip's colours with its title in bold
// above its text, both in the system's tip font, wrapped at the tip's maximum width.
#pragma once

namespace vyr::ui {

// Makes the user layer's tips measure and paint through the drawing layer; once per process.
void InstallTooltipPainting();

}  // namespace vyr::ui
