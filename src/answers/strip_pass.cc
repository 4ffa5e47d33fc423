#include "answers/strip_pass.h"

#include <string>

#include "answers/line_rules.h"
#include "textfile/text_file.h"

namespace velshorn::answers {

using textfile::WriteLine;
using textfile::WriteText;

void WriteReportHeader(std::string_view input_name, const StampRange& range) {
  WriteLine(kReportChannel, "\xFF");
  WriteText(kReportChannel, input_name);
  WriteText(kReportChannel, " - From: ");
  WriteText(kReportChannel, range.FirstStamp);
  WriteText(kReportChannel, "   To: ");
  WriteLine(kReportChannel, range.LastStamp);
  WriteLine(kReportChannel, std::string(53, '\xCD'));
}

// Each rule sees the line as the rules before it left it.
void StripStep(std::string_view line) {
  if (IsDateStampLine(line)) WriteLine(kReportChannel, line);
  if (line.starts_with("  A:")) line = TrimLeadingBlanks(line);
  if (line.starts_with("A:")) {
    line = StripLeadingSet(line, "A:");
    WriteLine(kReportChannel, line);
  }
  if (line.starts_with(":")) {
    line = StripLeadingSet(line, ":");
    WriteLine(kReportChannel, line);
  }
  if (line.starts_with(";")) {
    line = StripLeadingSet(line, ";");
    WriteLine(kReportChannel, line);
  }
}

}  // namespace velshorn::answers
