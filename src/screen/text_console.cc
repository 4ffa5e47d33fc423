#include "screen/text_console.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
StreamBuffer* stream_buffer = nullptr;  // the stream output's own, when it lends it
int changes_until_tick = kChangesPerTick;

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

PendingRow pending;

// Progress rows repeated between two notices to the output. A repeat only
// replaces the pending count, so the notice (a clock reading and storing the
// row) would cost more than the rows themselves if it came as often as for
// other operations; a thousand lines are still read in well under the
// repaint interval.
constexpr int kRepeatsPerTick = 1024;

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
}

// The write-one-character step: control bytes act, every other byte is a glyph.
void PutCharacter(unsigned char c) {
  switch (c) {
    case 7: ++console.bells; return;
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

unsigned Magnitude(std::int16_t value) {
  return value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
}

// The digits of a 16-bit magnitude, 1 to 5.
unsigned DigitCount(unsigned magnitude) {
  return magnitude < 10 ? 1 : magnitude < 100 ? 2 : magnitude < 1000 ? 3 : magnitude < 10000 ? 4 : 5;
}

// Writes the integer form at `to` (sign position, digits, trailing blank; at
// most 7 bytes) and gives its end.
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
std::string_view IntegerForm(std::int16_t value, char* form) {
  return std::string_view(form, static_cast<std::size_t>(WriteIntegerForm(value, form) - form));
}

// Stores a row's cells at their places, in the colours it was written in.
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

void StorePendingCells() {
  if (!pending.active) return;
  char form[kLongestIntegerForm];
  StoreRow(pending.row, pending.count_column, IntegerForm(pending.count, form), pending.count_colour,
           pending.label_column, std::string_view(pending.label.data(), pending.label_length),
           pending.label_colour);
}

void StorePendingRow() {
  StorePendingCells();
  pending.active = false;
  pending.repeats_left = 0;
}

bool InStream() { return stream_mode; }

void Changed() {
  if (--changes_until_tick > 0) return;
  changes_until_tick = kChangesPerTick;
  if (output != nullptr) {
    StorePendingCells();  // stays pending: later counts may still replace it
    output->Changed(console);
  }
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

}  // namespace

ConsoleState& TheConsole() {
  StorePendingRow();
  return console;
}

void ResetConsole(ConsoleOutput* new_output) {
  console = ConsoleState{};
  pending = PendingRow{};
  output = new_output;
  stream_mode = output != nullptr && output->IsStream();
  stream_buffer = stream_mode ? output->DirectBuffer() : nullptr;
  changes_until_tick = kChangesPerTick;
}

void ClearScreen() {
  StorePendingRow();
  Clear();
  Changed();
}

void SetForeground(int colour) {
  if (colour < 0 || colour > 31) RaiseFailure(5);
  console.foreground = colour;
  pending.repeats_left = 0;  // a repeated row must set its colours again
}

void MoveCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) RaiseFailure(5);
  pending.repeats_left = 0;  // a repeated row must move the cursor again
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

namespace {

// Rows made so far: each gets the next number as its identity.
std::uint64_t rows_made = 0;

// A stream tail this long or shorter is copied in this many bytes.
constexpr std::size_t kShortTail = 32;

bool HasControlByte(std::string_view text) {
  bool found = false;
  for (char c : text) found |= static_cast<unsigned char>(c) < 32;
  return found;
}

}  // namespace

// The count's form is written first, and this after it, when the stream's
// column count is at 1: the count fits, then a line end, the label and a
// line end.
ProgressRow::StreamTail ProgressRow::StreamTailOf(std::string_view label) {
  StreamTail tail;
  if (label.size() >= static_cast<std::size_t>(kColumns) || HasControlByte(label)) return tail;
  char* p = tail.bytes.data();
  *p++ = '\r';
  *p++ = '\n';
  std::memcpy(p, label.data(), label.size());
  p += label.size();
  *p++ = '\r';
  *p++ = '\n';
  tail.length = static_cast<std::size_t>(p - tail.bytes.data());
  return tail;
}

namespace {

bool IsUsualRow(int row, int count_column, int count_colour, int label_column, std::string_view label,
                int label_colour) {
  const bool colours_valid =
      count_colour >= kKeepColour && count_colour <= 31 && label_colour >= kKeepColour && label_colour <= 31;
  return colours_valid && row >= 1 && row < kWindowBottom && count_column >= 1 && count_column <= kColumns &&
         label_column >= 1 && label_column <= kColumns &&
         label_column + static_cast<int>(label.size()) - 1 <= kColumns;
}

std::size_t IntegerFormLength(std::int16_t value) { return DigitCount(Magnitude(value)) + 2; }

}  // namespace

ProgressRow::ProgressRow(int row, int count_column, int count_colour, int label_column,
                         std::string_view label, int label_colour)
    : identity_(++rows_made),
      row_(row),
      count_column_(count_column),
      count_colour_(count_colour),
      label_column_(label_column),
      label_colour_(label_colour),
      label_(label),
      stream_tail_(StreamTailOf(label)),
      usual_(IsUsualRow(row, count_column, count_colour, label_column, label, label_colour)),
      label_has_control_(HasControlByte(label)) {}

void ProgressRow::Show(std::int16_t count) const {
  if (pending.repeats_left > 0 && pending.identity == identity_ &&
      static_cast<unsigned>(count - pending.same_form_low) <= pending.same_form_span) {
    pending.count = count;
    --pending.repeats_left;
    return;
  }
  ShowInFull(count);
}

void ProgressRow::ShowAsSeries(std::int16_t count) const {
  if (count_colour_ != kKeepColour) SetForeground(count_colour_);
  MoveCursor(row_, count_column_);
  PutInteger(count);
  EndLine();
  if (label_colour_ != kKeepColour) SetForeground(label_colour_);
  MoveCursor(row_, label_column_);
  PutText(label_);
  EndLine();
}

// In stream mode the model keeps the series' colour and moves: the row's
// colours set, the cursor where the label was put.
void ProgressRow::LeaveModelAsStreamed() const {
  if (count_colour_ != kKeepColour) console.foreground = count_colour_;
  if (label_colour_ != kKeepColour) console.foreground = label_colour_;
  console.row = row_;
  console.column = label_column_;
}

// The series' stream bytes in one piece when the row is plain, the stream
// at its column 1 and the count fits; straight into the output's buffer
// while it has room. The model keeps the moves. The tail is copied in a size
// fixed at building, so that the copy takes no call. False when the row
// needs the series.
[[gnu::always_inline]] inline bool ProgressRow::PutInStream(std::int16_t count) const {
  if (!usual_ || console.stream_column != 1 || stream_tail_.length == 0) return false;
  char bytes[kLongestIntegerForm + sizeof stream_tail_.bytes];
  const bool direct = stream_buffer != nullptr && stream_buffer->size - stream_buffer->used >= sizeof bytes;
  char* const form = direct ? stream_buffer->bytes + stream_buffer->used : bytes;
  char* const form_end = WriteIntegerForm(count, form);
  const auto form_length = static_cast<std::size_t>(form_end - form);
  if (count_column_ + static_cast<int>(form_length) - 1 > kColumns) return false;
  if (stream_tail_.length <= kShortTail) {
    std::memcpy(form_end, stream_tail_.bytes.data(), kShortTail);
  } else {
    std::memcpy(form_end, stream_tail_.bytes.data(), sizeof stream_tail_.bytes);
  }
  if (direct) {
    stream_buffer->used += form_length + stream_tail_.length;
  } else {
    output->StreamRow(identity_, std::string_view(form, form_length + stream_tail_.length));
  }
  LeaveModelAsStreamed();
  return true;
}

void ProgressRow::ShowInFull(std::int16_t count) const {
  if (InStream()) {
    if (!PutInStream(count)) ShowAsSeries(count);
    return;
  }
  // The usual case: valid places, both items fit their row, and no line end
  // scrolls. Anything else takes the series.
  const std::size_t form_length = IntegerFormLength(count);
  if (!usual_ || count_column_ + static_cast<int>(form_length) - 1 > kColumns) {
    ShowAsSeries(count);
    return;
  }
  if (count_colour_ != kKeepColour) console.foreground = count_colour_;
  const unsigned char count_colour_byte = console.ColourByte();
  if (label_colour_ != kKeepColour) console.foreground = label_colour_;
  const unsigned char label_colour_byte = console.ColourByte();

  const bool same_row = pending.active && pending.identity == identity_ &&
                        pending.count_colour == count_colour_byte &&
                        pending.label_colour == label_colour_byte && form_length >= pending.form_length;
  if (!same_row) {
    StorePendingRow();
    if (label_has_control_) {  // the label acts as well as shows: write it now
      char form[kLongestIntegerForm];
      StoreRow(row_, count_column_, IntegerForm(count, form), count_colour_byte, label_column_, "",
               label_colour_byte);
      console.row = row_;
      console.column = label_column_;
      PutItem(label_);
      LineEnd();
      Changed();
      return;
    }
    pending.active = true;
    pending.identity = identity_;
    pending.row = row_;
    pending.count_column = count_column_;
    pending.label_column = label_column_;
    pending.count_colour = count_colour_byte;
    pending.label_colour = label_colour_byte;
    pending.label_length = label_.size();
    std::memcpy(pending.label.data(), label_.data(), label_.size());
  }
  pending.count = count;
  pending.form_length = form_length;
  static constexpr int kDigitsFrom[] = {0, 0, 10, 100, 1000, 10000, 100000};
  const std::size_t digits = form_length - 2;
  const int from = kDigitsFrom[digits];
  const int last = kDigitsFrom[digits + 1] - 1;
  pending.same_form_low = count < 0 ? -last : from;
  pending.same_form_span = static_cast<unsigned>(last - from);
  console.row = row_ + 1;  // where the second line end leaves the cursor
  console.column = 1;
  // The repeats that follow make no notice of their own: the output hears
  // of them now and again after so many.
  changes_until_tick = 1;
  Changed();
  // A count in the colour in effect is drawn in the label's colour next
  // time: that row is not a repeat of this one.
  const bool next_count_alike = count_colour_ != kKeepColour || console.ColourByte() == count_colour_byte;
  pending.repeats_left = next_count_alike ? kRepeatsPerTick : 0;
}

namespace {

// The counts whose integer form has one length, from the lowest up.
constexpr int kFormRunStarts[] = {-32768, -9999, -999, -99, -9, 10, 100, 1000, 10000};

// The last count that counting from `value` by `step` reaches while the
// form keeps its length, without wrapping.
int FormRunEdge(int value, int step) {
  std::size_t run = 0;
  while (run + 1 < std::size(kFormRunStarts) && value >= kFormRunStarts[run + 1]) ++run;
  if (step < 0) return kFormRunStarts[run];
  return run + 1 < std::size(kFormRunStarts) ? kFormRunStarts[run + 1] - 1 : 32767;
}

std::int16_t Step(std::int16_t count, int step) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + static_cast<std::uint16_t>(step));
}

}  // namespace

// Puts the rows of the counts after `count` that share all but the last
// two digits of their form (at most `lines`) straight into the stream's
// buffer: the form is made once and only those two digits change from row
// to row. Gives how many were put; 0 when the next count has fewer than two
// digits, the row is not plain or the buffer has no room.
std::size_t ProgressRow::PutCountsInStream(std::int16_t count, std::size_t lines, int step) const {
  if (!usual_ || console.stream_column != 1 || stream_tail_.length == 0 || stream_tail_.length > kShortTail ||
      stream_buffer == nullptr || count_column_ + static_cast<int>(kLongestIntegerForm) - 1 > kColumns) {
    return 0;
  }
  const std::int16_t first = Step(count, step);
  const auto magnitude = static_cast<int>(Magnitude(first));
  if (magnitude < 10) return 0;
  // The magnitude moves by one each row; the run ends where its hundreds,
  // its form's length or the 16-bit range would change.
  const int moves = first < 0 ? -step : step;
  const int last_two = magnitude % 100;
  const int highest = first < 0 ? 32768 : 32767;
  const int rows =
      moves > 0 ? std::min(99 - last_two, highest - magnitude) + 1 : std::min(last_two, magnitude - 10) + 1;
  char form[kLongestIntegerForm + 1] = {};
  const auto form_length = static_cast<std::size_t>(WriteIntegerForm(first, form) - form);
  const std::size_t row_length = form_length + stream_tail_.length;
  const std::size_t room = stream_buffer->size - stream_buffer->used;
  // Each row is stored in whole pieces that may reach past it.
  const std::size_t fits =
      room >= sizeof form + kShortTail ? (room - sizeof form - kShortTail) / row_length : 0;
  const std::size_t put = std::min({lines, static_cast<std::size_t>(rows), fits});
  // The form in a word, its two last digits put in with a mask: a store of
  // two bytes into it in memory and a load of all eight after would wait.
  std::uint64_t word;
  static_assert(sizeof word == sizeof form);
  std::memcpy(&word, form, sizeof word);
  const unsigned shift = 8 * static_cast<unsigned>(form_length - 3);  // little-endian: byte i at bit 8i
  const std::uint64_t kept = ~(std::uint64_t{0xFFFF} << shift);
  char* to = stream_buffer->bytes + stream_buffer->used;
  for (std::size_t i = 0; i < put; ++i) {
    const int pair = last_two + moves * static_cast<int>(i);
    std::uint16_t digits;
    std::memcpy(&digits, &kDigitPairs[static_cast<std::size_t>(2 * pair)], sizeof digits);
    const std::uint64_t row = (word & kept) | std::uint64_t{digits} << shift;
    std::memcpy(to, &row, sizeof row);
    std::memcpy(to + form_length, stream_tail_.bytes.data(), kShortTail);
    to += row_length;
  }
  if (put == 0) return 0;
  stream_buffer->used += put * row_length;
  LeaveModelAsStreamed();
  return put;
}

std::int16_t ProgressRow::ShowCounts(std::int16_t count, std::size_t lines, int step) const {
  // A row that scrolls, acts through its label or may not fit its count
  // changes more than its cells: each count is shown then.
  const bool cells_only =
      usual_ && !label_has_control_ && count_column_ + static_cast<int>(kLongestIntegerForm) - 1 <= kColumns;
  if (InStream()) {
    // An output that paces its rows would show only the last of a run.
    if (lines > 1 && output->PacesRows() && usual_ && stream_tail_.length != 0 &&
        console.stream_column == 1) {
      count = Step(count, static_cast<int>(static_cast<std::uint16_t>((lines - 1) & 0xFFFF)) * step);
      lines = 1;
    }
    while (lines > 0) {
      const std::size_t put = PutCountsInStream(count, lines, step);
      if (put > 0) {
        count = static_cast<std::int16_t>(count + step * static_cast<int>(put));
        lines -= put;
        continue;
      }
      count = Step(count, step);
      if (!PutInStream(count)) ShowAsSeries(count);
      --lines;
    }
    return count;
  }
  if (!cells_only) {
    for (; lines > 0; --lines) {
      count = Step(count, step);
      Show(count);
    }
    return count;
  }
  // A count in the colour in effect after a label in a colour of its own is
  // drawn in the label's colour from the second row on: the first row goes
  // by itself.
  if (count_colour_ == kKeepColour && label_colour_ != kKeepColour && lines > 0) {
    count = Step(count, step);
    Show(count);
    --lines;
  }
  while (lines > 0) {
    const std::int16_t first = Step(count, step);
    const auto room = static_cast<std::size_t>(std::abs(FormRunEdge(first, step) - first));
    const std::size_t taken = std::min(lines - 1, room);
    count = static_cast<std::int16_t>(first + step * static_cast<int>(taken));
    Show(count);
    lines -= taken + 1;
  }
  return count;
}

void PutBlanks(std::int16_t count) {
  StorePendingRow();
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
  StorePendingRow();
  if (InStream()) {
    StreamLineEnd();
    return;
  }
  LineEnd();
  Changed();
}

}  // namespace velshorn::screen
