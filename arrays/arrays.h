// Offset-indexed arrays and the fatal error report.
//
// The allocators hand out vectors, matrices and three-dimensional arrays whose
// subscripts run over ranges the caller chooses (rows 1 to 3 and columns -2 to 2,
// say) instead of always starting at 0. What they return is a displaced handle:
// the address of the first element, or of a table of row addresses, moved back
// by the low bound of the range, so that plain subscripts over the caller's
// ranges reach the elements. No bounds travel with a handle; the caller gives
// the same bounds again to release it.
//
// A contiguous matrix over rows rlo..rhi and columns clo..chi (R rows, C columns)
// is two blocks, each with one slack place first that belongs to no index:
//
//   row table   R + 1 row addresses   entry 1 + (r - rlo) is the address of row r
//   data block  R * C + 1 elements    the rows one after another, row rlo first
//
// So the whole matrix is the R * C consecutive elements that begin at
// m[rlo][clo], and it can be read or written in one piece from there;
// m[r][chi + 1] is m[r + 1][clo], and for r > rlo, m[r][clo - 1] is m[r - 1][chi].
// For example usimatrix(1, 3, 1, 4) takes a data block of 13 elements: m[1][1]
// is element 1, m[3][4] element 12, m[2][0] is m[1][4], and m[1][0] is the slack.
//
// Failures are never returned. A refused block, or bounds that break the rules
// of a shape (no row, a negative column count, a size the address space cannot
// hold), ends the process through fatal_error with a message that names the
// allocator. Elements are not initialised. Subscripts outside the ranges are not
// caught.
#pragma once

#include <cstdint>

// Writes "Calcora run-time error...", the text and "...now exiting to system..."
// as three lines on standard error, unbuffered, then ends the process at once
// with status 1: exit handlers are not run and standard output is not flushed.
// The text is written literally, never read as a format.
[[noreturn]] void fatal_error(const char* text);

// A contiguous matrix of unsigned 32-bit integers, rows rlo..rhi, columns clo..chi.
// Needs rhi >= rlo and chi >= clo - 1. The caller owns it until free_usimatrix.
// Messages: "allocation failure 1 in usimatrix()" (row table),
// "allocation failure 2 in usimatrix()" (data block), "bad bounds in usimatrix()".
std::uint32_t** usimatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);

// Gives back both blocks of a usimatrix; the bounds are the allocator's.
void free_usimatrix(std::uint32_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                    std::int32_t chi);

// A contiguous matrix of characters, laid out as usimatrix. It reports under the
// name of the float matrix: "allocation failure 1 in matrix()",
// "allocation failure 2 in matrix()", "bad bounds in matrix()".
char** cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
