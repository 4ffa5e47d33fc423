// Where the console's results reach standard output: a terminal brought up
// to date from the model at a paced rate, or a plain byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velshorn::screen {

// Screen mode when standard output is a terminal and TERM is not "dumb";
// otherwise stream mode. Hides the cursor in screen mode.
void StartConsole();
bool ConsoleIsScreen();

// Whether what a channel writes to the screen device belongs to the
// console: on a terminal, drawn in screen mode, or among the stream's bytes
// as glyphs on a terminal in stream mode. Else it goes to standard output
// as it is.
bool ScreenDeviceIsConsole();
void WriteScreenDevice(std::string_view bytes);

// Brings the terminal up to date now, or writes out the stream's buffer.
void PresentConsole();

// Before anything else is written to standard output: everything of the
// console goes out first, and on a terminal the output then starts at the
// logical cursor in plain colours.
void PrepareForForeignOutput();

// While text is typed for the program to read: every repaint leaves the
// cursor shown at the logical cursor in plain colours, where the terminal
// echoes what is typed. At the end the cursor is hidden again and the
// terminal repainted in full, since the echo changed it behind the model.
void BeginTypedInput();
void EndTypedInput();

// Shows the cursor again at the logical cursor, resets SGR, writes out
// everything. Safe to call more than once.
void EndConsole();

// From a signal handler: plain colours, the cursor where the end would put
// it, and shown, offered without waiting: a terminal that takes no output
// (Ctrl-S) loses them. Only async-signal-safe calls.
void RestoreTerminalFromSignal();

// Run at the start of every paint of the terminal, at most about 30 times a
// second while the console changes: a check of the host's that may ask for
// this very paint to be in full (NoteTerminalResized).
void SetPaintCheck(void (*check)());

// From a signal handler: the terminal changed its size, so the next paint
// clears it and draws every cell again.
void NoteTerminalResized();

// Bytes the console has written to standard output.
std::uint64_t ConsoleBytesWritten();

// The call that writes the console's bytes to standard output, as write(2)
// does on descriptor 1; a test tool puts a failing one in. nullptr: the
// host's own.
using OutputWrite = long (*)(const char* bytes, std::size_t count);
void UseOutputWrite(OutputWrite write);

}  // namespace velshorn::screen
