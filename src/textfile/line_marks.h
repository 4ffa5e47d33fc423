// Marking a block just read for its usual lines: bytes other than CR, LF,
// NUL and Ctrl-Z, then CR LF. Such a line is taken with one look at a list
// instead of the full line rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velshorn::textfile {

// Bytes past the fill that marking loads whole vectors from; what they hold
// does not matter.
constexpr std::size_t kMarkSlack = 64;

// Room the CR list needs: one entry for every two bytes marked, and this
// many more.
constexpr std::size_t kMarkListSlack = 8;

// Finds how far the bytes from `from` (the start of a line) to `fill` hold
// whole usual lines, and lists their CRs in order in `crs`. Gives the end of
// the last such line (after its LF), `from` when there is none. The list may
// hold more entries, at or past that end; they are not to be read.
std::size_t MarkUsualLines(const unsigned char* bytes, std::size_t from, std::size_t fill,
                           std::uint32_t* crs);

namespace line_marks_detail {

// The two ways of marking, chosen once by what the processor has.
std::size_t MarkWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill, std::uint32_t* crs);
std::size_t MarkWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill, std::uint32_t* crs);
bool HasAvx2();

}  // namespace line_marks_detail

}  // namespace velshorn::textfile
