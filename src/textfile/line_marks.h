// Marking a block just read for its usual lines: bytes other than CR, LF,
// NUL and Ctrl-Z, then CR LF. Such a line is taken with one look at a list
// instead of the full line rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velshorn::textfile {

// The bytes that end or break a line.
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kNUL = 0x00;
constexpr unsigned char kCtrlZ = 0x1A;

// Bytes past the fill that marking loads whole vectors from; what they hold
// does not matter.
constexpr std::size_t kMarkSlack = 64;

// Room the CR list needs: one entry for every two bytes marked, and this
// many more.
constexpr std::size_t kMarkListSlack = 32;

// How far marking found whole usual lines: the end of the last one (after
// its LF), and how many there are.
struct UsualStretch {
  std::size_t end = 0;
  std::size_t lines = 0;
  bool operator==(const UsualStretch&) const = default;
};

// Finds how far the bytes from `from` (the start of a line) to `fill` hold
// whole usual lines, and lists their CRs in order in `crs`: the first
// `lines` entries. The stretch ends at `from` when there is none. The list
// may hold more entries; they are not to be read.
UsualStretch MarkUsualLines(const unsigned char* bytes, std::size_t from, std::size_t fill,
                            std::uint32_t* crs);

// 0 to 63, one a byte: compressed by a mask of 64 bytes, the places of
// its bits in order.
alignas(64) inline constexpr unsigned char kByteOffsets[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// What the AVX-512 ways of marking and of copying are built for; HasAvx512
// tells whether the processor has all of it.
#define VELSHORN_AVX512 "avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"

namespace line_marks_detail {

// The ways of marking, chosen once by what the processor has.
UsualStretch MarkWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill, std::uint32_t* crs);
UsualStretch MarkWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill, std::uint32_t* crs);
UsualStretch MarkWithAvx512(const unsigned char* bytes, std::size_t from, std::size_t fill,
                            std::uint32_t* crs);
bool HasAvx2();
bool HasAvx512();

}  // namespace line_marks_detail

}  // namespace velshorn::textfile
