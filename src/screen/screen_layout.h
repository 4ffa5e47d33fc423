// Everything the program shows: banner, progress rows, end message and
// usage screen, each a fixed series of console operations.
#pragma once

#include <cstdint>
#include <string_view>

namespace velshorn::screen {

void ShowBanner(std::string_view input_name, std::string_view output_name, std::string_view version);
void ShowScanProgress(std::int16_t count);
void ShowStripProgress(std::int16_t count);
void ShowDone();
void ShowUsageScreen(std::string_view version);

}  // namespace velshorn::screen
