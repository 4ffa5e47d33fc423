#include "screen/text_console.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"

namespace velshorn::screen {

namespace {

constexpr unsigned char kBlank = ' ';

// The output hears of changes in batches: a repaint is paced by time anyway,
// and asking for every operation would cost the passes more than drawing.
constexpr int kChangesPerTick = 256;

ConsoleState console;
ConsoleOutput* output = nullptr;
bool stream_mode = false;
int changes_until_tick = kChangesPerTick;

bool InStream() { return stream_mode; }

void Changed() {
  if (--changes_until_tick > 0) return;
  changes_until_tick = kChangesPerTick;
  if (output != nullptr) output->Changed(console);
}

void Scroll() {
  std::memmove(&console.At(1, 1), &console.At(2, 1), sizeof(Cell) * kColumns * (kWindowBottom - 1));
  const Cell blank{kBlank, console.ColourByte()};
  for (int c = 1; c <= kColumns; ++c) console.At(kWindowBottom, c) = blank;
}

void LineEnd() {
  console.column = 1;
  if (console.row < kWindowBottom) {
    ++console.row;
  } else {
    console.row = kWindowBottom;
    Scroll();
  }
}

void PutGlyph(unsigned char c) {
  if (console.column > kColumns) LineEnd();
  console.At(console.row, console.column) = Cell{c, console.ColourByte()};
  ++console.column;
}

void Clear() {
  const Cell blank{kBlank, console.ColourByte()};
  console.cells.fill(blank);
  console.row = 1;
  console.column = 1;
  console.cleared = true;
}

// The write-one-character step: control bytes act, every other byte is a glyph.
void PutCharacter(unsigned char c) {
  switch (c) {
    case 7:
      ++console.bells;
      return;
    case 9:
      do {
        PutGlyph(kBlank);
      } while ((console.column - 1) % 8 != 0);
      return;
    case 10:
    case 13:
      LineEnd();
      return;
    case 11:
      console.row = 1;
      console.column = 1;
      return;
    case 12:
      Clear();
      return;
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
    default:
      PutGlyph(c);
  }
}

// The stream's own column count: tabs to the next stop, 10 to 12 back to 1.
void StreamBytes(std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 9) {
      console.stream_column = ((console.stream_column - 1) / 8 + 1) * 8 + 1;
    } else if (c == 10) {
      output->Stream(text.substr(run_start, i - run_start));
      output->Stream("\r\n");
      run_start = i + 1;
      console.stream_column = 1;
    } else if (c == 11 || c == 12) {
      console.stream_column = 1;
    } else {
      ++console.stream_column;
    }
  }
  output->Stream(text.substr(run_start));
}

void StreamLineEnd() {
  output->Stream("\r\n");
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
  static_assert(sizeof(Cell) == 2);
  const __m128i colours = _mm_set1_epi8(static_cast<char>(colour));
  const __m128i highest_control = _mm_set1_epi8(31);
  while (i + 8 <= item.size()) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(item.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, highest_control), highest_control);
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

// Writes an item under the fit rule: when it does not fit the rest of the row
// (or is 256 bytes or more) and the cursor is not at the row's start, the
// line is ended first. An empty item writes nothing at all.
void PutItem(std::string_view item) {
  if (item.empty()) return;
  const std::size_t length = item.size();
  if (InStream()) {
    const int left = kColumns - console.stream_column + 1;
    if (console.stream_column != 1 && (static_cast<long>(length) > left || length >= 256)) {
      StreamLineEnd();
    }
    StreamBytes(item);
    return;
  }
  if (console.column != 1 && (length > static_cast<std::size_t>(kColumns - console.column + 1) || length >= 256)) {
    LineEnd();
  }
  std::size_t i = 0;
  // What fits the row goes in as one block up to its first control byte;
  // the rest goes byte by byte, the same as writing all of it so.
  if (length <= static_cast<std::size_t>(kColumns - console.column + 1)) i = StoreOrdinaryRun(item, 0);
  for (; i < length; ++i) PutCharacter(static_cast<unsigned char>(item[i]));
  Changed();
}

}  // namespace

ConsoleState& TheConsole() { return console; }

void ResetConsole(ConsoleOutput* new_output) {
  console = ConsoleState{};
  output = new_output;
  stream_mode = output != nullptr && output->IsStream();
  changes_until_tick = kChangesPerTick;
}

void ClearScreen() {
  Clear();
  Changed();
}

void SetForeground(int colour) {
  if (colour < 0 || colour > 31) RaiseFailure(5);
  console.foreground = colour;
}

void MoveCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) RaiseFailure(5);
  console.row = row;
  console.column = column;
  Changed();
}

void PutText(std::string_view text) { PutItem(text); }

void PutInteger(std::int16_t value) {
  // Sign position, digits, trailing blank: at most 7 characters.
  char form[8];
  char* const end = form + sizeof form;
  char* p = end;
  *--p = ' ';
  int magnitude = value < 0 ? -static_cast<int>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--p = value < 0 ? '-' : ' ';
  PutItem(std::string_view(p, static_cast<std::size_t>(end - p)));
}

void PutBlanks(std::int16_t count) {
  const int blanks = count < 0 ? 0 : count % kColumns;
  if (blanks == 0) return;
  if (InStream()) {
    static const std::string blank_row(kColumns, ' ');
    output->Stream(std::string_view(blank_row).substr(0, static_cast<std::size_t>(blanks)));
    console.stream_column += blanks;
    return;
  }
  for (int i = 0; i < blanks; ++i) PutGlyph(kBlank);
  Changed();
}

void EndLine() {
  if (InStream()) {
    StreamLineEnd();
    return;
  }
  LineEnd();
  Changed();
}

}  // namespace velshorn::screen
