#include "screen/screen_layout.h"

namespace velshorn::screen {

void ShowBanner(std::string_view, std::string_view, std::string_view) {}
void ShowScanProgress(std::int16_t) {}
void ShowStripProgress(std::int16_t) {}
void ShowDone() {}
void ShowUsageScreen(std::string_view) {}

}  // namespace velshorn::screen
