/*
 * Runs a command in a tmux pane on a private server and turns what the terminal shows into cells
 * that tests can compare. TmuxPane sends its tmux requests through Tmux() and so through Run(), a
 * shell command whose output comes back as text. Capture() hands that text to ParseCapture, where
 * ApplySgr keeps the current colours while the cells are filled in. The pane's script writes the
 * exit status to a file and only then sets the title, so Ended() has to hold before the status is
 * read.
 */
#include "tmux_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "screen/cp437.h"
#include "test_support.h"

namespace velshorn::testing {

namespace {

constexpr const char* kEndedTitle = "velshorn-test-ended";

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

void ApplySgr(const std::string& parameters, ShownCell& pen) {
  std::vector<int> values;
  std::stringstream in(parameters);
  std::string item;
  while (std::getline(in, item, ';')) values.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
  // A sequence without parameters, ESC[m, is a reset like 0.
  if (values.empty()) values.push_back(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) {
      pen = ShownCell{};
    } else if (v == 5) {
      pen.blink = true;
    } else if (v == 25) {
      pen.blink = false;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      pen.foreground = v;
    } else if (v == 39) {
      pen.foreground = -1;
    } else if (v >= 40 && v <= 47) {
      pen.background = v;
    } else if (v == 49) {
      pen.background = -1;
    } else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
      const int n = values[i + 2];
      // Indexes 0 to 15 are folded onto the basic codes, the rest onto the default: 38;5;12 gives
      // foreground 94, and 48;5;12 goes from 94 to background 44, the same as index 4.
      const int sgr = n < 8 ? 30 + n : (n < 16 ? 90 + n - 8 : -1);
      if (v == 38) pen.foreground = sgr;
      if (v == 48) pen.background = sgr < 0 ? -1 : (sgr >= 90 ? sgr - 50 : sgr + 10);
      // Without this skip the 5 would be read next as blink.
      i += 2;
    }
  }
}

}  // namespace

const ShownCell& ShownScreen::At(int row, int column) const {
  // Rows and columns count from 1. A 0 wraps to a huge index, which at() rejects with an exception
  // like any other outside the grid.
  return rows.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(column - 1));
}

std::string ShownScreen::Text(int row, int from, int to) const {
  std::string text;
  for (int c = from; c <= to; ++c) text += At(row, c).glyph;
  return text;
}

ShownScreen ParseCapture(const std::string& capture, int columns, int rows) {
  ShownScreen screen;
  screen.raw = capture;
  screen.rows.assign(static_cast<std::size_t>(rows),
                     std::vector<ShownCell>(static_cast<std::size_t>(columns)));
  // The pen lives across line ends, so colours set on one row hold on the next until they change.
  ShownCell pen;
  int row = 0;
  int column = 0;
  for (std::size_t i = 0; i < capture.size() && row < rows;) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      // Skips to the final byte, 0x40 to 0x7E; only 'm' changes the pen. A sequence cut off by the
      // end of the text puts `i` past it and ends the loop.
      std::size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) ++end;
      if (end < capture.size() && capture[end] == 'm') ApplySgr(capture.substr(i + 2, end - i - 2), pen);
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      ++row;
      column = 0;
      ++i;
      continue;
    }
    // The lead byte gives the UTF-8 length, so 0xE2 takes 3 bytes. Each character counts as one
    // column, whatever its width.
    std::size_t length = 1;
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    if (column < columns) {
      ShownCell cell = pen;
      cell.glyph = capture.substr(i, length);
      screen.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = cell;
    }
    ++column;
    i += length;
  }
  return screen;
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

bool GnuScreenAvailable() { return std::system("screen -v >/dev/null 2>&1") == 0; }

std::string InGnuScreen(const std::string& command, const std::string& dir) {
  const std::string sockets = dir + "/screen-sockets";
  std::filesystem::create_directory(sockets);
  std::filesystem::permissions(sockets, std::filesystem::perms::owner_all);
  // No start-up message or status line, and no session left behind when
  // the pane's terminal goes: the hang-up ends screen and its window.
  WriteFile(dir + "/screenrc",
            "startup_message off\nautodetach off\nhardstatus off\ndefbce off\nvbell off\n");
  // Quoted twice: the status path for the inner sh, then the whole line as its one argument. The
  // sleep keeps the window up after the command ends.
  return "SCREENDIR=" + ShellQuote(sockets) + " screen -c " + ShellQuote(dir + "/screenrc") +
         " -S velshorn sh -c " +
         ShellQuote(command + "; echo $? > " + ShellQuote(dir + "/screen-status") + "; exec sleep 600");
}

std::string InteractiveShell() {
  // No start-up files, history or key settings of the user are read, so what the shell shows does
  // not depend on them.
  return "env PS1='$ ' HISTFILE=/dev/null INPUTRC=/dev/null bash --norc --noprofile -i";
}

TmuxPane::TmuxPane(const std::string& command, int columns, int rows, const std::string& cwd) {
  char pattern[] = "/tmp/velshorn-tmux-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  socket_ = dir_ + "/socket";
  // The pane stays open after the command ends, showing what it left, and
  // nothing else is drawn in it: the status goes to a file, then a title
  // (no cell changes) marks the end.
  const std::string script =
      "cd " + ShellQuote(cwd.empty() ? dir_ : cwd) + " && echo $$ > " + ShellQuote(dir_ + "/pid") +
      " && exec sh -c " +
      ShellQuote(command + "; echo $? > " + ShellQuote(dir_ + "/status") + "; printf " +
                 ShellQuote(std::string("\\033]2;") + kEndedTitle + "\\033\\\\") + "; exec sleep 600");
  // The script writes $$ before exec, which keeps the process id, so the pid file names the sh
  // that runs the command. Later calls address the session by its name, t.
  Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
       " -s t " + ShellQuote(script));
  // The status line would take a row from the pane, so it goes before the window gets its full
  // size.
  Tmux("set-option -g status off");
  Tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

TmuxPane::~TmuxPane() {
  Tmux("kill-server");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TmuxPane::Tmux(const std::string& arguments) const {
  return Run("tmux -S " + ShellQuote(socket_) + " " + arguments + " 2>/dev/null");
}

// The pane's title changes after the status is written: once it shows, tmux
// has taken everything the command wrote before.
bool TmuxPane::Ended() const {
  return Tmux("display -p -t t '#{pane_title}'") == std::string(kEndedTitle) + "\n";
}

ShownScreen TmuxPane::Capture() {
  const std::string size = Tmux("display -p -t t '#{pane_width} #{pane_height}'");
  int columns = 80, rows = 25;
  std::sscanf(size.c_str(), "%d %d", &columns, &rows);
  // -e keeps the colour sequences and -N the blanks at line ends, which may carry a background.
  ShownScreen screen = ParseCapture(Tmux("capture-pane -p -e -N -t t"), columns, rows);
  const std::string cursor = Tmux("display -p -t t '#{cursor_x} #{cursor_y} #{cursor_flag}'");
  int x = -1, y = -1, visible = 0;
  std::sscanf(cursor.c_str(), "%d %d %d", &x, &y, &visible);
  // tmux counts from 0, the cells from 1; an unanswered -1 becomes 0, which is no cell.
  screen.cursor_column = x + 1;
  screen.cursor_row = y + 1;
  screen.cursor_visible = visible == 1;
  if (Ended()) screen.status = std::atoi(ReadFile(dir_ + "/status").c_str());
  return screen;
}

ShownScreen TmuxPane::WaitAndCapture(double seconds) {
  WaitUntil([&] { return Ended(); }, seconds);
  return Capture();
}

void TmuxPane::Signal(int signal_number) {
  // The recorded shell exec'd into `sh -c`, whose child is the program.
  const std::string shell = ReadFile(dir_ + "/pid");
  // Only children of the sh are signalled: the sh itself has to live on to write the status.
  Run("pkill -" + std::to_string(signal_number) + " -P " + std::to_string(std::atoi(shell.c_str())));
}

void TmuxPane::SendKeys(const std::string& keys) { Tmux("send-keys -t t " + keys); }

void TmuxPane::TypeLine(const std::string& text) {
  // -l types the text letter by letter, so a text such as Enter is not taken for the key.
  Tmux("send-keys -t t -l " + ShellQuote(text));
  Tmux("send-keys -t t Enter");
}

ShownScreen TmuxPane::WaitForScreen(const std::function<bool(const ShownScreen&)>& shows, double seconds) {
  ShownScreen shown;
  WaitUntil(
      [&] {
        shown = Capture();
        return shows(shown);
      },
      seconds);
  // At the timeout this is the last screen seen, so callers check it again.
  return shown;
}

pid_t TmuxPane::ProgramPid(double seconds) {
  const pid_t shell = std::atoi(ReadFile(dir_ + "/pid").c_str());
  pid_t program = 0;
  WaitUntil([&] { return shell > 0 && (program = FindProgramBelow(shell)) != 0; }, seconds);
  return program;
}

void TmuxPane::Resize(int columns, int rows) {
  Tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

int TmuxPane::OpenTerminal() const {
  std::string tty = Tmux("display -p -t t '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  // The caller closes it. O_NOCTTY keeps the test from gaining the pane's terminal as its own.
  return ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

int TmuxPane::UnreadInput() const {
  const int fd = OpenTerminal();
  if (fd < 0) return -1;
  int unread = -1;
  if (::ioctl(fd, FIONREAD, &unread) != 0) unread = -1;
  ::close(fd);
  return unread;
}

bool TmuxPane::Echoes() const {
  const int fd = OpenTerminal();
  termios settings{};
  const bool read = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
  if (fd >= 0) ::close(fd);
  return read && (settings.c_lflag & ECHO) != 0;
}

// The pane's terminal hangs up with its server. Later calls to Tmux() give empty text, and the
// destructor's second kill-server finds nothing to end.
void TmuxPane::CloseTerminal() { Tmux("kill-server"); }

std::string TmuxPane::Title() const {
  std::string title = Tmux("display -p -t t '#{pane_title}'");
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

std::string ShownRow(const std::string& cp437, int columns) {
  std::string shown;
  for (int c = 0; c < columns; ++c) {
    // Columns past the text or past 80 are blanks: AB over 4 columns gives the glyphs of 0x41,
    // 0x42, 0x20 and 0x20.
    const unsigned char byte =
        c < static_cast<int>(cp437.size()) && c < 80 ? static_cast<unsigned char>(cp437[c]) : 0x20;
    shown += screen::Cp437Glyph(byte);
  }
  return shown;
}

const std::string kBannerTitle = "VELSHORN Answer File Stripper  \xAE\xAF  Vers 4.3";
const std::string kBannerNotice = "(c) 2026 The Velshorn project. Free to use.";
const std::string kBannerCredits = "Keeps date stamps and answers, drops others";

std::vector<std::string> BannerRows(const std::string& input, const std::string& progress) {
  std::vector<std::string> rows(26);
  rows[2] = kBannerTitle;
  rows[3] = kBannerNotice;
  rows[4] = kBannerCredits;
  rows[6] = " Input File : " + input;
  rows[7] = "Output File : OUT.RPT";
  rows[8] = progress;
  return rows;
}

bool ShowsTheModel(const ShownScreen& shown, const std::vector<std::string>& model, int columns, int rows) {
  for (int row = 1; row <= rows; ++row) {
    // Rows beyond the model must be blank. Only glyphs are compared, not colours or the cursor.
    const std::string& cells = row < static_cast<int>(model.size()) ? model[row] : "";
    if (shown.Text(row, 1, columns) != ShownRow(cells, columns)) return false;
  }
  return true;
}

}  // namespace velshorn::testing
