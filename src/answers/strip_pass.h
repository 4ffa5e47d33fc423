// The report: a three-line header, then the stamp lines and the answers
// without their markers, written through the report channel.
#pragma once

#include <string_view>

#include "answers/scan_pass.h"
#include "textfile/text_file.h"

namespace velshorn::answers {

constexpr int kReportChannel = 2;

void WriteReportHeader(std::string_view input_name, const StampRange& range);

// Writes the zero to three body lines that one input line gives: the stamp
// line whole, then the answer, ":" and ";" rules, each seeing the line as the
// rules before it left it. A line from the reader is decided from its first
// bytes at once; any other text takes the rules one after another.
void StripStep(textfile::LineView line);
void StripStep(std::string_view line);

// The strip step on each of a run of lines, in order.
void StripLines(const textfile::UsualLines& lines);

// The same while each line's body lines are sure to fit what the report
// channel takes before it writes a block out (a line gives at most three,
// none longer than itself, each with CR LF), so that none of these steps
// can fail or show anywhere; gives how many lines were stripped.
std::size_t StripLinesBeforeWriteOut(const textfile::UsualLines& lines);

}  // namespace velshorn::answers
