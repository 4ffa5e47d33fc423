#include "textfile/line_marks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velshorn::textfile {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;

// CRs of a chunk listed before asking whether there are more: most chunks of
// text hold fewer, and a loop whose length changes from chunk to chunk would
// cost a mispredicted branch on most of them.
constexpr std::size_t kListedAtOnce = 4;
static_assert(kListedAtOnce <= kMarkListSlack);

// A chunk: 64 bytes marked at once; bit i stands for byte i.
struct ChunkMasks {
  std::uint64_t cr = 0, lf = 0, stop = 0;  // stop: NUL or Ctrl-Z
};

struct Marking {
  std::uint32_t* crs;
  std::size_t found = 0;
  std::uint64_t carry = 0;  // a CR in the last byte of the chunk before
};

// Takes one chunk into the marking; gives false once the stretch has ended.
// Inlined into each way of marking, so that it is built for its processor.
[[gnu::always_inline]] inline bool TakeChunk(Marking& marking, std::size_t base, std::uint64_t valid,
                                             ChunkMasks chunk) {
  const std::uint64_t cr = chunk.cr & valid;
  const std::uint64_t lf = chunk.lf & valid;
  // An LF without a CR before it, a CR without an LF after it, NUL, Ctrl-Z.
  const std::uint64_t broken = (lf ^ (((cr << 1) | marking.carry) & valid)) | (chunk.stop & valid);
  const std::uint64_t kept = (broken - 1) & ~broken & valid;  // the bytes before the first break
  // A CR right before the break is listed too; UsualEnd leaves it out.
  std::uint64_t crs = cr & kept;
  const auto count = static_cast<std::size_t>(__builtin_popcountll(crs));
  std::uint32_t* list = marking.crs + marking.found;
  for (std::size_t k = 0; k < kListedAtOnce; ++k) {
    // An empty chunk gives bit 63: an entry past the count, overwritten later.
    list[k] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(__builtin_ctzll(crs | 1ull << 63)));
    crs &= crs - 1;
  }
  for (std::size_t k = kListedAtOnce; crs != 0; ++k) {
    list[k] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(__builtin_ctzll(crs)));
    crs &= crs - 1;
  }
  marking.found += count;
  marking.carry = cr >> 63;
  return broken == 0;
}

// The usual lines listed. Every CR listed but the last has its LF after it;
// the last may stand right before the break or the fill.
UsualStretch UsualEnd(const Marking& marking, const unsigned char* bytes, std::size_t from,
                      std::size_t fill) {
  if (marking.found == 0) return {from, 0};
  const std::size_t last = marking.crs[marking.found - 1];
  if (last + 1 < fill && bytes[last + 1] == kLF) return {last + 2, marking.found};
  if (marking.found == 1) return {from, 0};
  return {marking.crs[marking.found - 2] + std::size_t{2}, marking.found - 1};
}

constexpr std::uint64_t kWholeChunk = ~std::uint64_t{0};

// The first `bytes` (fewer than 64) of a chunk.
std::uint64_t PartChunk(std::size_t bytes) { return (std::uint64_t{1} << bytes) - 1; }

// The masks of the 64 bytes at `at`.
ChunkMasks MasksWithSse2(const unsigned char* at) {
  ChunkMasks chunk;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    const auto mask = [&](__m128i hits) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
    };
    chunk.cr |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCR))));
    chunk.lf |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kLF))));
    chunk.stop |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCtrlZ)))));
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    chunk.cr |= static_cast<std::uint64_t>(at[i] == kCR) << i;
    chunk.lf |= static_cast<std::uint64_t>(at[i] == kLF) << i;
    chunk.stop |= static_cast<std::uint64_t>(at[i] == 0 || at[i] == kCtrlZ) << i;
  }
#endif
  return chunk;
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] inline ChunkMasks MasksWithAvx2(const unsigned char* at) {
  const __m256i cr_byte = _mm256_set1_epi8(static_cast<char>(kCR));
  const __m256i lf_byte = _mm256_set1_epi8(static_cast<char>(kLF));
  const __m256i ctrl_z_byte = _mm256_set1_epi8(static_cast<char>(kCtrlZ));
  ChunkMasks chunk;
  for (int half = 0; half < 2; ++half) {
    // No lambda here: it would not be built for the processor this function is.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * half));
    const __m256i stop =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), _mm256_cmpeq_epi8(v, ctrl_z_byte));
    const int shift = 32 * half;
    chunk.cr |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr_byte)))}
                << shift;
    chunk.lf |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf_byte)))}
                << shift;
    chunk.stop |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(stop))} << shift;
  }
  return chunk;
}

#endif

}  // namespace

namespace line_marks_detail {

// Both ways: whole chunks while the stretch goes on, then the part chunk
// before the fill; written out twice, as each is built for its processor.

UsualStretch MarkWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                          std::uint32_t* crs) {
  Marking marking{crs};
  std::size_t base = from;
  for (; base + 64 <= fill; base += 64) {
    if (!TakeChunk(marking, base, kWholeChunk, MasksWithSse2(bytes + base)))
      return UsualEnd(marking, bytes, from, fill);
  }
  if (base < fill) TakeChunk(marking, base, PartChunk(fill - base), MasksWithSse2(bytes + base));
  return UsualEnd(marking, bytes, from, fill);
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] UsualStretch MarkWithAvx2(const unsigned char* bytes, std::size_t from,
                                                             std::size_t fill, std::uint32_t* crs) {
  Marking marking{crs};
  std::size_t base = from;
  for (; base + 64 <= fill; base += 64) {
    if (!TakeChunk(marking, base, kWholeChunk, MasksWithAvx2(bytes + base)))
      return UsualEnd(marking, bytes, from, fill);
  }
  if (base < fill) TakeChunk(marking, base, PartChunk(fill - base), MasksWithAvx2(bytes + base));
  return UsualEnd(marking, bytes, from, fill);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

#else

UsualStretch MarkWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                          std::uint32_t* crs) {
  return MarkWithSse2(bytes, from, fill, crs);
}

bool HasAvx2() { return false; }

#endif

}  // namespace line_marks_detail

UsualStretch MarkUsualLines(const unsigned char* bytes, std::size_t from, std::size_t fill,
                            std::uint32_t* crs) {
  static const auto mark =
      line_marks_detail::HasAvx2() ? line_marks_detail::MarkWithAvx2 : line_marks_detail::MarkWithSse2;
  return mark(bytes, from, fill, crs);
}

}  // namespace velshorn::textfile
