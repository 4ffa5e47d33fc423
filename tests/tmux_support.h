// Runs a command in a real terminal (a detached tmux pane, 80x25 unless
// told otherwise, its server on a socket in the pane's own directory) and
// reads back what it shows, cell by cell, with colours and the cursor.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velshorn::testing {

struct ShownCell {
  std::string glyph = " ";  // UTF-8
  int foreground = -1;      // SGR 30-37 / 90-97, -1 for the default
  int background = -1;      // SGR 40-47, -1 for the default
  bool blink = false;
};

struct ShownScreen {
  std::vector<std::vector<ShownCell>> rows;  // [row 0..][column 0..]
  int cursor_row = 0;                        // from 1
  int cursor_column = 0;                     // from 1
  bool cursor_visible = false;
  int status = -1;  // exit status of the command, 128 + signal for a signal
  std::string raw;  // capture-pane output as read

  const ShownCell& At(int row, int column) const;  // from 1
  std::string Text(int row, int from = 1, int to = 80) const;
};

bool TmuxAvailable();

// An interactive shell with job control and a plain "$ " prompt, reading no
// start-up files, for a pane's command.
std::string InteractiveShell();

class TmuxPane {
 public:
  // Starts `command` (a shell command line) in a new pane of this size.
  explicit TmuxPane(const std::string& command, int columns = 80, int rows = 25, const std::string& cwd = "");
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Waits for the command to end (up to `seconds`) and reads the pane.
  ShownScreen WaitAndCapture(double seconds = 30);
  ShownScreen Capture();
  bool Ended() const;
  // Signals the command's process (its pid is recorded when it starts).
  void Signal(int signal_number);
  void SendKeys(const std::string& keys);
  // Types `text` as it stands, then Enter.
  void TypeLine(const std::string& text);

  // Captures until `shows` holds for what the pane shows, up to `seconds`;
  // gives the last capture.
  ShownScreen WaitForScreen(const std::function<bool(const ShownScreen&)>& shows, double seconds = 30);
  // The built program once it runs in the pane (0 when it did not start).
  pid_t ProgramPid(double seconds = 30);
  void Resize(int columns, int rows);
  // Bytes typed into the pane's terminal that nobody has read yet.
  int UnreadInput() const;
  // Whether the pane's terminal echoes what is typed.
  bool Echoes() const;
  // The pane's title, as escape sequences written to it set it.
  std::string Title() const;
  // Closes the terminal: the server goes and every process on the pane's
  // terminal gets its hang-up.
  void CloseTerminal();

 private:
  std::string Tmux(const std::string& arguments) const;
  int OpenTerminal() const;
  std::string socket_;
  std::string dir_;
};

ShownScreen ParseCapture(const std::string& capture, int columns, int rows);

bool GnuScreenAvailable();

// A command line for a TmuxPane that runs `command` in GNU screen as its
// users have it (blanks erased in screen's own colours, not the current
// ones): screen draws into the pane, which is read back as ever. Its session
// lives in `dir`; when the command ends its status goes to the file
// `dir`/screen-status and screen stays, showing what the command left, until
// the pane goes.
std::string InGnuScreen(const std::string& command, const std::string& dir);

// What a row of the screen model (code page 437 bytes, at most 80) shows in
// a terminal `columns` wide: its glyphs cut at the edge, blanks after.
std::string ShownRow(const std::string& cp437, int columns);

// The banner's three title rows as the screen model holds them.
extern const std::string kBannerTitle, kBannerNotice, kBannerCredits;

// The screen model's rows (1 to 25; 0 unused) while a run onto OUT.RPT
// shows the banner for `input` and `progress` on row 8.
std::vector<std::string> BannerRows(const std::string& input, const std::string& progress);

// Whether the pane shows the model's rows 1 to `rows`, each cut at
// `columns` as ShownRow does, blanks past them.
bool ShowsTheModel(const ShownScreen& shown, const std::vector<std::string>& model, int columns, int rows);

}  // namespace velshorn::testing
