// Placement of the program's large zero-filled buffers.
#pragma once

// A large static buffer, of which a run touches a part or nothing, goes
// after all the other zero-filled variables: these then share a page or
// two, each of which costs a fault at its first touch, instead of lying
// on both sides of the buffers. Only where the toolchain keeps such a
// section zero-filled and places it last (GCC on x86-64); elsewhere the
// buffer stays among the others.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELSHORN_LARGE_STORAGE [[gnu::section(".lbss")]]
#else
#define VELSHORN_LARGE_STORAGE
#endif
