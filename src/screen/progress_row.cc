#include "screen/progress_row.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/console_state.h"

namespace velshorn::screen {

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

bool IsUsualRow(int row, int count_column, int count_colour, int label_column, std::string_view label,
                int label_colour) {
  const bool colours_valid =
      count_colour >= kKeepColour && count_colour <= 31 && label_colour >= kKeepColour && label_colour <= 31;
  return colours_valid && row >= 1 && row < kWindowBottom && count_column >= 1 && count_column <= kColumns &&
         label_column >= 1 && label_column <= kColumns &&
         label_column + static_cast<int>(label.size()) - 1 <= kColumns;
}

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

// +1 up, -1 down: nothing else, so a run of rows never leaves the digit
// pairs' table.
int Delta(CountStep way) { return way == CountStep::kUp ? 1 : -1; }

std::int16_t Step(std::int16_t count, int step) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + static_cast<std::uint16_t>(step));
}

// A stream tail in registers, as kPieces pieces of 16 bytes, so that
// storing it again for every row takes no load.
template <std::size_t kPieces>
struct TailPieces {
#if defined(__SSE2__)
  __m128i pieces[kPieces];
#else
  std::uint64_t pieces[2 * kPieces];
#endif
};

template <std::size_t kPieces>
TailPieces<kPieces> TailPiecesOf(const char* bytes) {
  TailPieces<kPieces> tail;
  for (std::size_t i = 0; i < std::size(tail.pieces); ++i) {
#if defined(__SSE2__)
    tail.pieces[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * sizeof tail.pieces[i]));
#else
    std::memcpy(&tail.pieces[i], bytes + i * sizeof tail.pieces[i], sizeof tail.pieces[i]);
#endif
  }
  return tail;
}

template <std::size_t kPieces>
void StoreTail(const TailPieces<kPieces>& tail, char* to) {
  for (std::size_t i = 0; i < std::size(tail.pieces); ++i) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * sizeof tail.pieces[i]), tail.pieces[i]);
#else
    std::memcpy(to + i * sizeof tail.pieces[i], &tail.pieces[i], sizeof tail.pieces[i]);
#endif
  }
}

// The rows of a run whose counts differ only in their last two digits,
// from `to` up to `end`: the form in a word with those digits put in with
// a mask, then the tail, stored in whole pieces that may reach past the
// row. The digits are the pairs' table's from `pair` on, a pair step apart
// (which wraps after the last row only).
struct RowRun {
  std::uint64_t form_word;  // the form with its last two digits 0
  unsigned digits_shift;    // where they go in the word
  std::size_t form_length;
  std::size_t row_length;
  std::size_t pair;
  std::size_t pair_step;
};

template <std::size_t kPieces>
void StoreRows(const RowRun& run, const char* tail_bytes, char* to, const char* end) {
  const TailPieces<kPieces> tail = TailPiecesOf<kPieces>(tail_bytes);
  std::size_t pair = run.pair;
  for (; to < end; to += run.row_length, pair += run.pair_step) {
    std::uint16_t digits;
    std::memcpy(&digits, &kDigitPairs[pair], sizeof digits);
    const std::uint64_t row = run.form_word | std::uint64_t{digits} << run.digits_shift;
    std::memcpy(to, &row, sizeof row);
    StoreTail(tail, to + run.form_length);
  }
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
  if (pending_row.repeats_left > 0 && pending_row.identity == identity_ &&
      static_cast<unsigned>(count - pending_row.same_form_low) <= pending_row.same_form_span) {
    pending_row.count = count;
    --pending_row.repeats_left;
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
  StreamBuffer* const buffer = stream_buffer;  // not reloaded after the bytes are stored
  const bool direct = buffer != nullptr && buffer->size - buffer->used >= sizeof bytes;
  char* const form = direct ? buffer->bytes + buffer->used : bytes;
  char* const form_end = WriteIntegerForm(count, form);
  const auto form_length = static_cast<std::size_t>(form_end - form);
  if (count_column_ + static_cast<int>(form_length) - 1 > kColumns) return false;
  if (stream_tail_.length <= kShortTail) {
    std::memcpy(form_end, stream_tail_.bytes.data(), kShortTail);
  } else {
    std::memcpy(form_end, stream_tail_.bytes.data(), sizeof stream_tail_.bytes);
  }
  if (direct) {
    buffer->used += form_length + stream_tail_.length;
  } else {
    console_output->StreamRow(identity_, std::string_view(form, form_length + stream_tail_.length));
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

  const bool same_row = pending_row.active && pending_row.identity == identity_ &&
                        pending_row.count_colour == count_colour_byte &&
                        pending_row.label_colour == label_colour_byte &&
                        form_length >= pending_row.form_length;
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
    pending_row.active = true;
    pending_row.identity = identity_;
    pending_row.row = row_;
    pending_row.count_column = count_column_;
    pending_row.label_column = label_column_;
    pending_row.count_colour = count_colour_byte;
    pending_row.label_colour = label_colour_byte;
    pending_row.label_length = label_.size();
    std::memcpy(pending_row.label.data(), label_.data(), label_.size());
  }
  pending_row.count = count;
  pending_row.form_length = form_length;
  static constexpr int kDigitsFrom[] = {0, 0, 10, 100, 1000, 10000, 100000};
  const std::size_t digits = form_length - 2;
  const int from = kDigitsFrom[digits];
  const int last = kDigitsFrom[digits + 1] - 1;
  pending_row.same_form_low = count < 0 ? -last : from;
  pending_row.same_form_span = static_cast<unsigned>(last - from);
  console.row = row_ + 1;  // where the second line end leaves the cursor
  console.column = 1;
  // The repeats that follow make no notice of their own: the output hears
  // of them now and again after so many.
  changes_until_tick = 1;
  Changed();
  // A count in the colour in effect is drawn in the label's colour next
  // time: that row is not a repeat of this one.
  const bool next_count_alike = count_colour_ != kKeepColour || console.ColourByte() == count_colour_byte;
  pending_row.repeats_left = next_count_alike ? kRepeatsPerTick : 0;
}

// Puts the rows of the counts after `count` that share all but the last
// two digits of their form (at most `lines`) straight into the stream's
// buffer: the form is made once and only those two digits change from row
// to row. Gives how many were put; 0 when the next count has fewer than two
// digits, the row is not plain or the buffer has no room.
std::size_t ProgressRow::PutCountsInStream(std::int16_t count, std::size_t lines, CountStep way) const {
  if (!usual_ || console.stream_column != 1 || stream_tail_.length == 0 || stream_tail_.length > kShortTail ||
      stream_buffer == nullptr || count_column_ + static_cast<int>(kLongestIntegerForm) - 1 > kColumns) {
    return 0;
  }
  const int step = Delta(way);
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
  if (room < sizeof form + kShortTail) return 0;
  const std::size_t put =
      std::min({lines, static_cast<std::size_t>(rows), (room - sizeof form - kShortTail) / row_length});
  if (put == 0) return 0;
  // Each row is two stores (three for a tail over 16 bytes) and no load but
  // its digits.
  std::uint64_t word;
  static_assert(sizeof word == sizeof form);
  std::memcpy(&word, form, sizeof word);
  const unsigned shift = 8 * static_cast<unsigned>(form_length - 3);  // little-endian: byte i at bit 8i
  const RowRun run{word & ~(std::uint64_t{0xFFFF} << shift),
                   shift,
                   form_length,
                   row_length,
                   static_cast<std::size_t>(2 * last_two),
                   moves > 0 ? 2 : 0 - std::size_t{2}};
  char* const to = stream_buffer->bytes + stream_buffer->used;
  if (stream_tail_.length <= kShortTail / 2) {
    StoreRows<1>(run, stream_tail_.bytes.data(), to, to + put * row_length);
  } else {
    StoreRows<2>(run, stream_tail_.bytes.data(), to, to + put * row_length);
  }
  stream_buffer->used += put * row_length;
  LeaveModelAsStreamed();
  return put;
}

std::int16_t ProgressRow::ShowCounts(std::int16_t count, std::size_t lines, CountStep way) const {
  const int step = Delta(way);
  // A row that scrolls, acts through its label or may not fit its count
  // changes more than its cells: each count is shown then.
  const bool cells_only =
      usual_ && !label_has_control_ && count_column_ + static_cast<int>(kLongestIntegerForm) - 1 <= kColumns;
  if (InStream()) {
    // An output that paces its rows would show only the last of a run.
    if (lines > 1 && console_output->PacesRows() && usual_ && stream_tail_.length != 0 &&
        console.stream_column == 1) {
      count = Step(count, static_cast<int>(static_cast<std::uint16_t>((lines - 1) & 0xFFFF)) * step);
      lines = 1;
    }
    while (lines > 0) {
      const std::size_t put = PutCountsInStream(count, lines, way);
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

}  // namespace velshorn::screen
