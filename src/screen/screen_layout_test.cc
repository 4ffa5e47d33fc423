/*
 * Checks the cells that the layout functions leave on a console with no output attached, reading
 * them back as text and colour bytes. Each test starts from ResetConsole(nullptr), since the
 * console is global and would otherwise carry over the state of the test before. Rows and columns
 * count from 1.
 */
#include "screen/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/text_console.h"

namespace velshorn::screen {
namespace {

std::string Row(int row, int from, int to) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(TheConsole().At(row, c).character);
  return text;
}

int Colour(int row, int column) { return TheConsole().At(row, column).colour; }

TEST(ScreenLayout, ProgressRowsAndEndMessage) {
  ResetConsole(nullptr);
  ShowBanner("IN.ANS", "", "4.3");
  EXPECT_EQ(Row(7, 1, 15), "Output File :  ");  // an empty name: label and one blank
  EXPECT_EQ(TheConsole().foreground, 10);
  for (std::int16_t count = 1; count <= 10; ++count) ShowScanProgress(count);
  EXPECT_EQ(Row(8, 1, 18), "    Working : 10  ");
  ShowStripProgress(9);  // one digit fewer: the trailing blank covers the old one
  EXPECT_EQ(Row(8, 1, 18), "  Stripping : 9   ");
  EXPECT_EQ(Colour(8, 3), 0x0C);
  EXPECT_EQ(Colour(8, 15), 0x0A);
  ShowStripProgress(0);
  ShowDone();
  EXPECT_EQ(Row(8, 1, 26), "  Stripping : 0 Done!     ");
  EXPECT_EQ(Colour(8, 17), 0x0C);
  EXPECT_EQ(TheConsole().row, 9);
  EXPECT_EQ(TheConsole().column, 1);
  EXPECT_EQ(TheConsole().foreground, 7);
}

// The two ends of the 16-bit range: column 14 holds the sign, a blank or a minus, and a blank
// follows the digits.
TEST(ScreenLayout, CountsPastTheSixteenBitRange) {
  ResetConsole(nullptr);
  ShowBanner("A", "B", "4.3");
  ShowScanProgress(32767);
  EXPECT_EQ(Row(8, 14, 20), " 32767 ");
  ShowScanProgress(-32768);
  EXPECT_EQ(Row(8, 14, 20), "-32768 ");
}

TEST(ScreenLayout, UsageScreenKeepsTheColourOfTheFailure) {
  ResetConsole(nullptr);
  ShowBanner("IN.ANS", "OUT.RPT", "4.3");
  ShowStripProgress(4);
  ShowUsageScreen("4.3");
  EXPECT_EQ(Row(2, 1, 43), "VELSHORN Answer File Stripper  \xAE\xAF  Vers 4.3");
  // ShowStripProgress left light red in effect, and the title rows are drawn in it.
  EXPECT_EQ(Colour(2, 1), 0x0C);
  EXPECT_EQ(Colour(4, 1), 0x0C);
  EXPECT_EQ(Row(6, 1, 33), "Syntax  : VELSHORN infile outfile");
  EXPECT_EQ(Colour(6, 1), 0x03);
  EXPECT_EQ(Row(8, 1, 10), "          ");
  EXPECT_EQ(TheConsole().row, 9);
  EXPECT_EQ(TheConsole().foreground, 7);
}

}  // namespace
}  // namespace velshorn::screen
