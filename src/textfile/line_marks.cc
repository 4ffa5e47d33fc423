#include "textfile/line_marks.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's record of what the processor offers (its header is not
// C++ that clang takes).
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VELSHORN_LIBC_CPU_FEATURES 1
#endif
#endif

namespace velshorn::textfile {

namespace {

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

// The CRs of a chunk that belong to the stretch, and whether it breaks in
// the chunk.
struct ChunkLines {
  std::uint64_t crs = 0;
  bool broken = false;
};

[[gnu::always_inline]] inline ChunkLines LinesOf(const Marking& marking, std::uint64_t valid,
                                                 ChunkMasks chunk) {
  const std::uint64_t cr = chunk.cr & valid;
  const std::uint64_t lf = chunk.lf & valid;
  // An LF without a CR before it, a CR without an LF after it, NUL, Ctrl-Z.
  const std::uint64_t broken = (lf ^ (((cr << 1) | marking.carry) & valid)) | (chunk.stop & valid);
  const std::uint64_t kept = (broken - 1) & ~broken & valid;  // the bytes before the first break
  // A CR right before the break is listed too; UsualEnd leaves it out.
  return {cr & kept, broken != 0};
}

// Takes one chunk into the marking; gives false once the stretch has ended.
// Inlined into each way of marking, so that it is built for its processor.
[[gnu::always_inline]] inline bool TakeChunk(Marking& marking, std::size_t base, std::uint64_t valid,
                                             ChunkMasks chunk) {
  const ChunkLines lines = LinesOf(marking, valid, chunk);
  std::uint64_t crs = lines.crs;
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
  marking.carry = (chunk.cr & valid) >> 63;
  return !lines.broken;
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

[[gnu::target(VELSHORN_AVX512)]] inline ChunkMasks MasksWithAvx512(const unsigned char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  ChunkMasks chunk;
  chunk.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCR)));
  chunk.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kLF)));
  chunk.stop =
      _mm512_testn_epi8_mask(v, v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCtrlZ)));
  return chunk;
}

// The chunk's CRs listed 16 at a time: their offsets packed together by
// the mask, widened and moved to the chunk's place. Most chunks need one
// store of 16 entries; those past the count are overwritten later.
[[gnu::target(VELSHORN_AVX512)]] inline bool TakeChunkWithAvx512(Marking& marking, std::size_t base,
                                                                 std::uint64_t valid, ChunkMasks chunk) {
  const ChunkLines lines = LinesOf(marking, valid, chunk);
  const auto count = static_cast<std::size_t>(__builtin_popcountll(lines.crs));
  const __m512i offsets = _mm512_maskz_compress_epi8(lines.crs, _mm512_load_si512(kByteOffsets));
  const __m512i place = _mm512_set1_epi32(static_cast<int>(base));
  std::uint32_t* list = marking.crs + marking.found;
  _mm512_storeu_si512(list, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(offsets)), place));
  if (count > 16) {  // every CR of the stretch but the last has its LF after it: 32 at most
    _mm512_storeu_si512(list + 16,
                        _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(offsets, 1)), place));
  }
  marking.found += count;
  marking.carry = (chunk.cr & valid) >> 63;
  return !lines.broken;
}

#endif

// Every way: whole chunks while the stretch goes on, then the part chunk
// before the fill. Inlined into each way, where its masks and its taking
// are built for that way's processor.
template <ChunkMasks (*kMasksOf)(const unsigned char*),
          bool (*kTake)(Marking&, std::size_t, std::uint64_t, ChunkMasks)>
[[gnu::always_inline]] inline UsualStretch MarkChunks(const unsigned char* bytes, std::size_t from,
                                                      std::size_t fill, std::uint32_t* crs) {
  Marking marking{crs};
  std::size_t base = from;
  for (; base + 64 <= fill; base += 64) {
    if (!kTake(marking, base, kWholeChunk, kMasksOf(bytes + base)))
      return UsualEnd(marking, bytes, from, fill);
  }
  if (base < fill) kTake(marking, base, PartChunk(fill - base), kMasksOf(bytes + base));
  return UsualEnd(marking, bytes, from, fill);
}

}  // namespace

namespace line_marks_detail {

UsualStretch MarkWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                          std::uint32_t* crs) {
  return MarkChunks<MasksWithSse2, TakeChunk>(bytes, from, fill, crs);
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] UsualStretch MarkWithAvx2(const unsigned char* bytes, std::size_t from,
                                                             std::size_t fill, std::uint32_t* crs) {
  return MarkChunks<MasksWithAvx2, TakeChunk>(bytes, from, fill, crs);
}

[[gnu::target(VELSHORN_AVX512)]] UsualStretch MarkWithAvx512(const unsigned char* bytes, std::size_t from,
                                                             std::size_t fill, std::uint32_t* crs) {
  return MarkChunks<MasksWithAvx512, TakeChunkWithAvx512>(bytes, from, fill, crs);
}

// What the processor offers, read from what the C library found at start
// where it says: asking the processor again costs more than a run of a
// small file takes otherwise (each question traps to the host under a
// virtual machine).
#if defined(VELSHORN_LIBC_CPU_FEATURES)
#define VELSHORN_HAS(glibc_name, gcc_name) CPU_FEATURE_ACTIVE(glibc_name)
#else
#define VELSHORN_HAS(glibc_name, gcc_name) (__builtin_cpu_init(), __builtin_cpu_supports(gcc_name))
#endif

bool HasAvx512() {
  return VELSHORN_HAS(AVX512F, "avx512f") && VELSHORN_HAS(AVX512BW, "avx512bw") &&
         VELSHORN_HAS(AVX512_VBMI2, "avx512vbmi2") && VELSHORN_HAS(BMI1, "bmi") &&
         VELSHORN_HAS(BMI2, "bmi2") && VELSHORN_HAS(POPCNT, "popcnt");
}

bool HasAvx2() {
  return VELSHORN_HAS(AVX2, "avx2") && VELSHORN_HAS(BMI1, "bmi") && VELSHORN_HAS(POPCNT, "popcnt");
}

#else

UsualStretch MarkWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                          std::uint32_t* crs) {
  return MarkWithSse2(bytes, from, fill, crs);
}

UsualStretch MarkWithAvx512(const unsigned char* bytes, std::size_t from, std::size_t fill,
                            std::uint32_t* crs) {
  return MarkWithSse2(bytes, from, fill, crs);
}

bool HasAvx512() { return false; }

bool HasAvx2() { return false; }

#endif

}  // namespace line_marks_detail

UsualStretch MarkUsualLines(const unsigned char* bytes, std::size_t from, std::size_t fill,
                            std::uint32_t* crs) {
  static const auto mark = line_marks_detail::HasAvx512() ? line_marks_detail::MarkWithAvx512
                           : line_marks_detail::HasAvx2() ? line_marks_detail::MarkWithAvx2
                                                          : line_marks_detail::MarkWithSse2;
  return mark(bytes, from, fill, crs);
}

}  // namespace velshorn::textfile
