// The console's program-wide state and the steps that its operations and the
// progress rows share: the model, where results go, the progress row whose
// cells are not stored yet, and the integer form. Private to the console;
// everything else goes through text_console.h and progress_row.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "screen/text_console.h"

namespace velshorn::screen {

constexpr unsigned char kBlank = ' ';

// The output hears of changes in batches: a repaint is paced by time anyway,
// and asking for every operation would cost the passes more than drawing.
constexpr int kChangesPerTick = 256;

// Progress rows repeated between two notices to the output. A repeat only
// replaces the pending count, so the notice (a clock reading and storing the
// row) would cost more than the rows themselves if it came as often as for
// other operations; a thousand lines are still read in well under the
// repaint interval.
constexpr int kRepeatsPerTick = 1024;

// A progress row whose cells are not stored yet. A pass shows one for every
// line and only the last before a repaint is ever seen, so its cells are
// stored when something reads the model or another operation comes. A count
// whose form is shorter than the pending one stores the pending one first,
// so the cells come out as if every row had been written.
struct PendingRow {
  bool active = false;
  int repeats_left = 0;        // shows that may repeat the row before the output hears of it
  std::uint64_t identity = 0;  // of the row shown; 0: none
  // Counts in [same_form_low, same_form_low + same_form_span] have the
  // pending count's sign and form length, and may simply replace it.
  int same_form_low = 0;
  unsigned same_form_span = 0;
  int row = 0;
  int count_column = 0;
  int label_column = 0;
  unsigned char count_colour = 0;
  unsigned char label_colour = 0;
  std::size_t label_length = 0;
  std::array<char, kColumns> label{};
  std::int16_t count = 0;
  std::size_t form_length = 0;
};

extern ConsoleState console;  // the model, without the pending row's cells
extern ConsoleOutput* console_output;
extern bool stream_mode;
extern StreamBuffer* stream_buffer;  // the stream output's own, when it lends it
extern int changes_until_tick;
extern PendingRow pending_row;

inline bool InStream() { return stream_mode; }

// The cursor to column 1 of the next row, scrolling the window on row 24.
void LineEnd();

// Writes an item under the fit rule, in the model or the stream; the output
// hears of it in its batch.
void PutItem(std::string_view item);

// Counts one change; every kChangesPerTick the output hears of the model,
// with the pending row's cells stored (it stays pending).
void Changed();

// Stores the pending row's cells and ends it.
void StorePendingRow();

// Stores a row's cells at their places, in the colours it was written in.
void StoreRow(int row, int count_column, std::string_view count_form, unsigned char count_colour,
              int label_column, std::string_view label, unsigned char label_colour);

// The integer form: the sign position ("-" or a blank), the digits without
// leading zeros, a trailing blank.
constexpr std::size_t kLongestIntegerForm = 7;

// "00" to "99": the digits of an integer form are written two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

inline unsigned Magnitude(std::int16_t value) {
  return value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
}

// The digits of a 16-bit magnitude, 1 to 5.
inline unsigned DigitCount(unsigned magnitude) {
  return magnitude < 10 ? 1 : magnitude < 100 ? 2 : magnitude < 1000 ? 3 : magnitude < 10000 ? 4 : 5;
}

inline std::size_t IntegerFormLength(std::int16_t value) { return DigitCount(Magnitude(value)) + 2; }

// Writes the integer form at `to` (at most kLongestIntegerForm bytes) and
// gives its end.
[[gnu::always_inline]] inline char* WriteIntegerForm(std::int16_t value, char* to) {
  unsigned magnitude = Magnitude(value);
  const unsigned digits = DigitCount(magnitude);
  to[0] = value < 0 ? '-' : ' ';
  char* const end = to + 1 + digits;
  *end = ' ';
  char* p = end;
  while (magnitude >= 100) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * (magnitude % 100)], 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    std::memcpy(p - 2, &kDigitPairs[2 * magnitude], 2);
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return end + 1;
}

// The integer form of `value` in `form`, which must hold kLongestIntegerForm.
inline std::string_view IntegerForm(std::int16_t value, char* form) {
  return std::string_view(form, static_cast<std::size_t>(WriteIntegerForm(value, form) - form));
}

}  // namespace velshorn::screen
