// Everything the program shows: banner, progress rows, end message and
// usage screen, each a fixed series of console operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velshorn::screen {

// Clears the screen; the title with `version`, the notice and the credits on
// rows 2 to 4, the input name (yellow) and output name (light cyan) after
// their labels on rows 6 and 7; leaves the cursor on row 9 and the colour
// light green. Names are shown as given: a long one wraps.
void ShowBanner(std::string_view input_name, std::string_view output_name, std::string_view version);

// Row 8: the count in integer form from column 14, then "Working :" from
// column 5 in the colour in effect. A pass calls it once for every line.
void ShowScanProgress(std::int16_t count);

// Row 8: the count from column 14 in light green, then "Stripping :" from
// column 3 in light red.
void ShowStripProgress(std::int16_t count);

// The progress of `lines` lines at once, from the count before the first of
// them: the screen as the progress of each line in turn would leave it, the
// stream with every row. Gives the count after the last line.
std::int16_t ShowScanProgressOfLines(std::int16_t count, std::size_t lines);
std::int16_t ShowStripProgressOfLines(std::int16_t count, std::size_t lines);

// "Done!    " in light red on row 8 from column 17, then the colour light
// grey; what the screen shows is brought up to date.
void ShowDone();

// Clears the screen; the title rows, then the expected command line in cyan;
// ends in light grey, the screen brought up to date.
void ShowUsageScreen(std::string_view version);

}  // namespace velshorn::screen
