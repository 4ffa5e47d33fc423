/*
 * Keeps the screen as a global grid of cells and applies written text to it with wrapping,
 * scrolling and acting control bytes. When the output is a stream, text goes to it as bytes
 * instead, and only a column count is kept. ResetConsole picks the mode and must come before the
 * other calls take effect on a new output. A row may wait in `pending_row`; what writes or reads
 * cells stores it first, so that later text lands on top of it.
 */
#include "screen/text_console.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"
#include "screen/console_state.h"

namespace velshorn::screen {

ConsoleState console;
ConsoleOutput* console_output = nullptr;
bool stream_mode = false;
StreamBuffer* stream_buffer = nullptr;
// Counts down in Changed(); the output is handed the model only when it reaches 0.
int changes_until_tick = kChangesPerTick;
PendingRow pending_row;

namespace {

// The rows overlap, hence memmove. Rows below kWindowBottom stay as they are, and the freed row is
// blanked in the colour in effect.
void Scroll() {
  std::memmove(&console.At(1, 1), &console.At(2, 1), sizeof(Cell) * kColumns * (kWindowBottom - 1));
  const Cell blank{kBlank, console.ColourByte()};
  for (int c = 1; c <= kColumns; ++c) console.At(kWindowBottom, c) = blank;
}

}  // namespace

void LineEnd() {
  console.column = 1;
  if (console.row < kWindowBottom) {
    ++console.row;
  } else {
    // Also reached from a row below the window, where MoveCursor may put the cursor: it comes back
    // to kWindowBottom.
    console.row = kWindowBottom;
    Scroll();
  }
}

namespace {

void PutGlyph(unsigned char c) {
  // The wrap waits for the next glyph: after column 80 the cursor stands at 81, so text that just
  // fills the bottom row does not scroll it.
  if (console.column > kColumns) LineEnd();
  console.At(console.row, console.column) = Cell{c, console.ColourByte()};
  ++console.column;
}

void Clear() {
  const Cell blank{kBlank, console.ColourByte()};
  console.cells.fill(blank);
  console.row = 1;
  console.column = 1;
}

// The write-one-character step: control bytes act, every other byte is a glyph.
void PutCharacter(unsigned char c) {
  switch (c) {
    case 7: ++console.bells; return;
    // Writes at least one blank, then goes on to the next stop: from column 1 or 8 to column 9.
    case 9: do { PutGlyph(kBlank);
      } while ((console.column - 1) % 8 != 0);
      return;
    case 10:
    case 13: LineEnd(); return;
    case 11:
      console.row = 1;
      console.column = 1;
      return;
    case 12: Clear(); return;
    case 28:  // right
      if (console.column < kColumns) {
        ++console.column;
      } else if (console.row < kWindowBottom) {
        ++console.row;
        console.column = 1;
      }
      return;
    case 29:  // left
      if (console.column > 1) {
        console.column = console.column > kColumns ? kColumns : console.column - 1;
      } else if (console.row != 1 && console.row != kRows) {
        // Moving left from column 1 goes to the end of the row above, but not from row 1 or kRows.
        --console.row;
        console.column = kColumns;
      }
      return;
    case 30:  // up
      if (console.row != 1 && console.row != kRows) --console.row;
      return;
    case 31:  // down
      if (console.row < kWindowBottom) ++console.row;
      return;
    default: PutGlyph(c);
  }
}

// The stream's own column count: tabs to the next stop, 10 to 12 back to 1.
void StreamBytes(std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 9) {
      // Stops are at 9, 17, 25 and so on: columns 9 to 16 all give 17.
      console.stream_column = ((console.stream_column - 1) / 8 + 1) * 8 + 1;
    } else if (c == 10) {
      // The bytes before the line feed go out first, then CR LF in its place: "a\nb" is sent as
      // "a", CR LF, "b".
      console_output->Stream(text.substr(run_start, i - run_start));
      console_output->Stream("\r\n");
      run_start = i + 1;
      console.stream_column = 1;
    } else if (c == 11 || c == 12) {
      console.stream_column = 1;
    } else {
      ++console.stream_column;
    }
  }
  console_output->Stream(text.substr(run_start));
}

void StreamLineEnd() {
  console_output->Stream("\r\n");
  console.stream_column = 1;
}

// Stores the bytes of `item` from `i` on into the row at the cursor while
// they are not control bytes, and gives the position of the first byte not
// stored. The caller has made sure the item fits the row.
std::size_t StoreOrdinaryRun(std::string_view item, std::size_t i) {
  Cell* cell = &console.At(console.row, console.column);
  const unsigned char colour = console.ColourByte();
  const std::size_t start = i;
#if defined(__SSE2__)
  // The interleaving below writes character and colour as byte pairs straight over the cells, so a
  // Cell must be just these two bytes, character first.
  static_assert(sizeof(Cell) == 2);
  const __m128i colours = _mm_set1_epi8(static_cast<char>(colour));
  const __m128i highest_control = _mm_set1_epi8(31);
  while (i + 8 <= item.size()) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(item.data() + i));
    // The larger of byte and 31 equals 31 only for bytes 0 to 31. The comparison is unsigned, so
    // bytes from 128 up count as ordinary.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, highest_control), highest_control);
    // Only eight bytes were loaded; the upper half is zero and would look like control bytes, so
    // the mask drops it. A block with a control byte is left to the loop below.
    if ((_mm_movemask_epi8(control) & 0xFF) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + (i - start)), _mm_unpacklo_epi8(bytes, colours));
    i += 8;
  }
#endif
  while (i < item.size() && static_cast<unsigned char>(item[i]) >= 32) {
    cell[i - start] = Cell{static_cast<unsigned char>(item[i]), colour};
    ++i;
  }
  console.column += static_cast<int>(i - start);
  return i;
}

void StorePendingCells() {
  if (!pending_row.active) return;
  char form[kLongestIntegerForm];
  StoreRow(pending_row.row, pending_row.count_column, IntegerForm(pending_row.count, form),
           pending_row.count_colour, pending_row.label_column,
           std::string_view(pending_row.label.data(), pending_row.label_length), pending_row.label_colour);
}

}  // namespace

// Writes straight into the cells: no wrapping, no control bytes, and the cursor stays put. The
// label goes in last and wins where the two overlap.
void StoreRow(int row, int count_column, std::string_view count_form, unsigned char count_colour,
              int label_column, std::string_view label, unsigned char label_colour) {
  for (std::size_t i = 0; i < count_form.size(); ++i) {
    console.At(row, count_column + static_cast<int>(i)) =
        Cell{static_cast<unsigned char>(count_form[i]), count_colour};
  }
  for (std::size_t i = 0; i < label.size(); ++i) {
    console.At(row, label_column + static_cast<int>(i)) =
        Cell{static_cast<unsigned char>(label[i]), label_colour};
  }
}

void StorePendingRow() {
  StorePendingCells();
  pending_row.active = false;
  pending_row.repeats_left = 0;
}

void Changed() {
  // The countdown starts again even with no output attached.
  if (--changes_until_tick > 0) return;
  changes_until_tick = kChangesPerTick;
  if (console_output != nullptr) {
    StorePendingCells();  // stays pending: later counts may still replace it
    console_output->Changed(console);
  }
}

void PutItem(std::string_view item) {
  if (item.empty()) return;
  const std::size_t length = item.size();
  if (InStream()) {
    // Signed, because stream_column can pass the row's end: at 75 there are 6 columns left, at 90
    // there are -9, and then an item of whatever length starts a new line.
    const int left = kColumns - console.stream_column + 1;
    if (console.stream_column != 1 && (static_cast<long>(length) > left || length >= 256)) {
      StreamLineEnd();
    }
    StreamBytes(item);
    return;
  }
  // An item is not split if a new row can hold it: at column 78 three characters stay and four
  // move down. From column 1 a longer one simply wraps.
  if (console.column != 1 &&
      (length > static_cast<std::size_t>(kColumns - console.column + 1) || length >= 256)) {
    LineEnd();
  }
  std::size_t i = 0;
  // What fits the row goes in as one block up to its first control byte;
  // the rest goes byte by byte, the same as writing all of it so.
  if (length <= static_cast<std::size_t>(kColumns - console.column + 1)) i = StoreOrdinaryRun(item, 0);
  for (; i < length; ++i) PutCharacter(static_cast<unsigned char>(item[i]));
  Changed();
}

// Stores the pending row first, so the caller sees its cells; a row made pending later is not in
// them until it is stored.
ConsoleState& TheConsole() {
  StorePendingRow();
  return console;
}

void ResetConsole(ConsoleOutput* new_output) {
  console = ConsoleState{};
  // Dropped without being stored, as it belongs to the screen just discarded.
  pending_row = PendingRow{};
  console_output = new_output;
  stream_mode = console_output != nullptr && console_output->IsStream();
  stream_buffer = stream_mode ? console_output->DirectBuffer() : nullptr;
  changes_until_tick = kChangesPerTick;
}

void ClearScreen() {
  // Must precede the clearing, or the old row would be stored onto the blank screen later.
  StorePendingRow();
  Clear();
  Changed();
}

void SetForeground(int colour) {
  if (colour < 0 || colour > 31) RaiseFailure(5);
  console.foreground = colour;
  pending_row.repeats_left = 0;  // a repeated row must set its colours again
}

void MoveCursor(int row, int column) {
  // Rows down to kRows are allowed, beyond the part that scrolls.
  if (row < 1 || row > kRows || column < 1 || column > kColumns) RaiseFailure(5);
  pending_row.repeats_left = 0;  // a repeated row must move the cursor again
  console.row = row;
  console.column = column;
  Changed();
}

void PutText(std::string_view text) {
  StorePendingRow();
  PutItem(text);
}

void PutInteger(std::int16_t value) {
  StorePendingRow();
  char form[kLongestIntegerForm];
  PutItem(IntegerForm(value, form));
}

void PutBlanks(std::int16_t count) {
  StorePendingRow();
  // Whole rows drop out: 85 gives 5 blanks, 80 and negative counts give none.
  const int blanks = count < 0 ? 0 : count % kColumns;
  if (blanks == 0) return;
  if (InStream()) {
    static const std::string blank_row(kColumns, ' ');
    console_output->Stream(std::string_view(blank_row).substr(0, static_cast<std::size_t>(blanks)));
    console.stream_column += blanks;
    return;
  }
  // Unlike an item, blanks do not move to a new row together: five from column 78 put three on
  // this row and two on the next.
  for (int i = 0; i < blanks; ++i) PutGlyph(kBlank);
  Changed();
}

void EndLine() {
  StorePendingRow();
  if (InStream()) {
    StreamLineEnd();
    return;
  }
  LineEnd();
  Changed();
}

}  // namespace velshorn::screen
