// Code page 437 glyphs as UTF-8, for all 256 bytes.
#pragma once

#include <string_view>

namespace velshorn::screen {

// The UTF-8 form of the glyph of a byte; 0x00 and 0xFF draw as blanks.
std::string_view Cp437Glyph(unsigned char byte);

// What a terminal that must get no control bytes is sent for a byte: CR and
// LF as the line ends they are, every other byte its glyph.
std::string_view TerminalGlyph(unsigned char byte);

}  // namespace velshorn::screen
