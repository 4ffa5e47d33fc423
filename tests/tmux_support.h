// Runs a command in a real terminal (a detached tmux pane of 80x25) and
// reads back what it shows, cell by cell, with colours and the cursor.
#pragma once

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

 private:
  std::string Tmux(const std::string& arguments) const;
  std::string socket_;
  std::string dir_;
};

ShownScreen ParseCapture(const std::string& capture, int columns, int rows);

}  // namespace velshorn::testing
