/*
 * Lays out the program's text screens: a banner, a progress row updated in place, a closing
 * message and a usage page. ShowBanner comes first, as its blank eighth line is the row that
 * progress and ShowDone later write to by position. Both passes share that row, and the console's
 * current colour carries over from one call to the next.
 */
#include "screen/screen_layout.h"

#include <string>

#include "screen/output_sink.h"
#include "screen/progress_row.h"
#include "screen/text_console.h"

namespace velshorn::screen {

namespace {

constexpr std::string_view kTitle = "VELSHORN Answer File Stripper  \xAE\xAF  Vers ";
constexpr std::string_view kNotice = "(c) 2026 The Velshorn project. Free to use.";
constexpr std::string_view kCredits = "Keeps date stamps and answers, drops others";
// The leading blank makes this as long as the output label, 13 characters, so both names start in
// column 15.
constexpr std::string_view kInputLabel = " Input File :";
constexpr std::string_view kOutputLabel = "Output File :";
constexpr std::string_view kScanLabel = "Working :";
constexpr std::string_view kStripLabel = "Stripping :";
constexpr std::string_view kEndMessage = "Done!    ";
constexpr std::string_view kUsageLine = "Syntax  : VELSHORN infile outfile";

constexpr int kCyan = 3;
constexpr int kLightGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;

constexpr int kProgressRow = 8;

void WriteLine(std::string_view text) {
  PutText(text);
  EndLine();
}

void WriteTitleRows(std::string_view version) {
  WriteLine("");
  PutText(std::string(kTitle).append(version));
  EndLine();
  WriteLine(kNotice);
  WriteLine(kCredits);
}

void WriteNameRow(int colour, std::string_view label, std::string_view name) {
  SetForeground(colour);
  PutText(label);
  PutBlanks(1);
  PutText("");
  WriteLine(name);
}

}  // namespace

static_assert(kTitle.size() == 40 && kNotice.size() == 43 && kCredits.size() == 43);

void ShowBanner(std::string_view input_name, std::string_view output_name, std::string_view version) {
  ClearScreen();
  WriteTitleRows(version);
  WriteLine("");
  WriteNameRow(kYellow, kInputLabel, input_name);
  WriteNameRow(kLightCyan, kOutputLabel, output_name);
  WriteLine("");
  // The scan row sets no colour of its own, so it shows in this one.
  SetForeground(kLightGreen);
}

namespace {

// Each progress row is MoveCursor to the count, the count and a line end,
// MoveCursor to the label, the label and a line end; each is made once.
const ProgressRow& ScanRow() {
  // The 9 characters from column 5 end in column 13, right before the count; the strip label's 11
  // from column 3 end there too.
  static const ProgressRow row(kProgressRow, 14, kKeepColour, 5, kScanLabel, kKeepColour);
  return row;
}

const ProgressRow& StripRow() {
  static const ProgressRow row(kProgressRow, 14, kLightGreen, 3, kStripLabel, kLightRed);
  return row;
}

}  // namespace

void ShowScanProgress(std::int16_t count) { ScanRow().Show(count); }

void ShowStripProgress(std::int16_t count) { StripRow().Show(count); }

// Returns the last count shown, to pass in with the next batch: 5 with 3 lines shows up to 8 and
// gives 8.
std::int16_t ShowScanProgressOfLines(std::int16_t count, std::size_t lines) {
  return ScanRow().ShowCounts(count, lines, CountStep::kUp);
}

std::int16_t ShowStripProgressOfLines(std::int16_t count, std::size_t lines) {
  return StripRow().ShowCounts(count, lines, CountStep::kDown);
}

void ShowDone() {
  SetForeground(kLightRed);
  // A one-digit count and its blanks fill columns 14 to 16, so the message follows it.
  MoveCursor(kProgressRow, 17);
  WriteLine(kEndMessage);
  SetForeground(kLightGrey);
  PresentConsole();
}

void ShowUsageScreen(std::string_view version) {
  ClearScreen();
  WriteTitleRows(version);
  SetForeground(kCyan);
  WriteLine("");
  WriteLine(kUsageLine);
  WriteLine("");
  SetForeground(kLightGrey);
  WriteLine("");
  PresentConsole();
}

}  // namespace velshorn::screen
