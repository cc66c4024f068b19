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
// Bounds are signed 32-bit integers, each range lowest index first, rows before
// columns before depth. "Slack" below is one extra place at the start of a block
// that belongs to no index. The layouts:
//
//   offset vector      one block of n = hi - lo + 1 elements; v[lo] is its first
//   ... with slack     one block of n + 1 elements; v[lo - 1] is the slack
//   contiguous matrix  row table of R + 1 addresses, data block of R * C + 1
//                      elements, both with slack first; the rows lie one after
//                      another in the data block, row rlo first
//   contiguous 3-D     plane table of R + 1 addresses, row table of R * C + 1
//                      addresses, data block of R * C * D + 1 elements, each
//                      with slack first; plane, then row, then depth order
//   ragged             a table of row addresses and one block of its own per
//                      row (and, in 3-D, a table of its own per plane); no slack
//   row view           a table of addresses of another matrix's rows
//
// A contiguous matrix over rows rlo..rhi and columns clo..chi (R rows, C columns)
// is one run of R * C elements beginning at m[rlo][clo], which can be read or
// written in one piece from there; m[r][chi + 1] is m[r + 1][clo], and for
// r > rlo, m[r][clo - 1] is m[r - 1][chi]. For example usimatrix(1, 3, 1, 4)
// takes a data block of 13 elements: m[1][1] is element 1, m[3][4] element 12,
// m[2][0] is m[1][4], and m[1][0] is the slack. A contiguous 3-D array is one
// run of R * C * D elements beginning at t[rlo][clo][dlo] in the same way, and
// its row table is one run too: t[i][chi + 1] is t[i + 1][clo].
//
// In a ragged array nothing may be assumed about the distance from one row to
// the next, and a row is exactly as long as its range.
//
// Failures are never returned. A refused block ends the process through
// fatal_error with the allocator's message for the level of that block:
// message 1 for the first block taken (the vector, the row table, the plane
// table, the top table), 2 for the next level, 3 for the third. Blocks already
// taken for the same array are not given back first. Bounds that break the rules
// of a shape (stated with each allocator), and bounds whose blocks would not fit
// the address space (their bytes all together, tables and slack included, more
// than a ptrdiff_t holds, however small each block), are refused before any
// block is taken, through fatal_error with "bad bounds in NAME()". Several
// allocators report under one name, which names a group of allocators rather
// than always the one that failed. Elements are not initialised. Subscripts
// outside the ranges are not caught.
//
// Releasing: each allocator has a release routine named free_ and the
// allocator's name, taking the handle and then the allocator's bounds in the
// allocator's order. It gives back the innermost blocks first and the tables
// after the blocks they point to. The library keeps no record of what it has
// handed out and holds no state.
#pragma once

#include <cstdint>

// Writes "Calcora run-time error...", the text and "...now exiting to system..."
// as three lines on standard error, unbuffered, then ends the process at once
// with status 1: exit handlers are not run and standard output is not flushed.
// The text is written literally, never read as a format.
[[noreturn]] void fatal_error(const char* text);

// Offset vectors over lo..hi. Need hi >= lo - 1 (an empty vector is allowed).
// v[lo] is the first element and v[hi] the last. Messages:
// "allocation failure in vector()", "allocation failure in ivector()",
// "allocation failure in usivector()"; "bad bounds in vector()",
// "bad bounds in ivector()", "bad bounds in usivector()".
float* vector(std::int32_t lo, std::int32_t hi);
std::int32_t* ivector(std::int32_t lo, std::int32_t hi);
std::uint16_t* usivector(std::int32_t lo, std::int32_t hi);

// An offset vector with slack: v[lo - 1] is the slack, v[lo] the first element.
// Messages: "allocation failure in dvector()", "bad bounds in dvector()".
double* dvector(std::int32_t lo, std::int32_t hi);

// Each gives back the one block of its vector.
void free_vector(float* v, std::int32_t lo, std::int32_t hi);
void free_ivector(std::int32_t* v, std::int32_t lo, std::int32_t hi);
void free_usivector(std::uint16_t* v, std::int32_t lo, std::int32_t hi);
void free_dvector(double* v, std::int32_t lo, std::int32_t hi);

// Contiguous matrices, rows rlo..rhi, columns clo..chi. Need rhi >= rlo and
// chi >= clo - 1 (rows without columns are allowed). Message 1 is the row table,
// message 2 the data block:
//   usimatrix    unsigned 32-bit  "allocation failure 1 in usimatrix()",
//                                 "allocation failure 2 in usimatrix()"
//   usimatrix16  unsigned 16-bit  the messages of usimatrix
//   imatrix      signed 32-bit    "allocation failure 1 in imatrix()",
//                                 "allocation failure 2 in imatrix()"
//   matrix       32-bit float     "allocation failure 1 in matrix()",
//                                 "allocation failure 2 in matrix()"
//   cmatrix      character        the messages of matrix
//   dmatrix      64-bit float     "allocation failure 1 in dmatrix()",
//                                 "allocation failure 2 in dmatrix()"
// Bad bounds: "bad bounds in usimatrix()", "bad bounds in imatrix()",
// "bad bounds in matrix()", "bad bounds in dmatrix()", under the same names.
std::uint32_t** usimatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
std::uint16_t** usimatrix16(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
std::int32_t** imatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
float** matrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
char** cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
double** dmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);

// cmatrix for a caller that must not end: where cmatrix would end the process
// (bad bounds, a refused block) it returns null, having given back any block
// it took. Released with free_cmatrix.
char** checked_cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);

// Each gives back the data block, then the row table; only rlo and clo are read.
// free_matrix serves both contiguous matrices of 32-bit elements, matrix and imatrix.
void free_usimatrix(std::uint32_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                    std::int32_t chi);
void free_usimatrix16(std::uint16_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                      std::int32_t chi);
void free_matrix(float** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
void free_matrix(std::int32_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
void free_cmatrix(char** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
void free_dmatrix(double** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);

// Contiguous 3-D arrays: planes rlo..rhi, rows clo..chi in each plane, depth
// dlo..dhi in each row; element (i, j, k) is t[i][j][k]. Need rhi >= rlo,
// chi >= clo and dhi >= dlo - 1. Message 1 is the plane table, 2 the row table,
// 3 the data block. t[rlo - 1], t[rlo][clo - 1] and t[rlo][clo][dlo - 1] are the
// slack places of the three blocks.
//   f3tensor     32-bit float     "allocation failure 1 in f3tensor()",
//                                 "allocation failure 2 in f3tensor()",
//                                 "allocation failure 3 in f3tensor()"
//   simatrix3d   signed 16-bit    "allocation failure 1 in simatrix3d()",
//                                 "allocation failure 2 in simatrix3d()",
//                                 "allocation failure 3 in simatrix3d()"
//   usimatrix3d  unsigned 16-bit  the messages of f3tensor
//   cmatrix3d    character        the messages of f3tensor
// Bad bounds: "bad bounds in f3tensor()", "bad bounds in simatrix3d()".
float*** f3tensor(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi, std::int32_t dlo,
                  std::int32_t dhi);
std::int16_t*** simatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                           std::int32_t dlo, std::int32_t dhi);
std::uint16_t*** usimatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                             std::int32_t dlo, std::int32_t dhi);
char*** cmatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi, std::int32_t dlo,
                  std::int32_t dhi);

// Each gives back the data block, then the row table, then the plane table;
// only rlo, clo and dlo are read.
void free_f3tensor(float*** t, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                   std::int32_t dlo, std::int32_t dhi);
void free_simatrix3d(std::int16_t*** t, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                     std::int32_t chi, std::int32_t dlo, std::int32_t dhi);
void free_usimatrix3d(std::uint16_t*** t, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                      std::int32_t chi, std::int32_t dlo, std::int32_t dhi);
void free_cmatrix3d(char*** t, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                    std::int32_t dlo, std::int32_t dhi);

// Ragged 3-D arrays of np planes, nr rows a plane and nc elements a row; counts
// of zero or more. The top table comes first (message 1), then for each plane
// in turn its table (message 2) and at once its rows (message 3): 1 + np + np * nr
// blocks in all.
// matrix_3d: 32-bit float, one-based, m[1..np][1..nr][1..nc].
//   "allocation failure 1 in matrix_3d()", "allocation failure 2 in matrix_3d()",
//   "allocation failure 3 in matrix_3d()", "bad bounds in matrix_3d()".
// usi_matrix_3d: unsigned 16-bit, zero-based, m[0..np - 1][0..nr - 1][0..nc - 1].
//   "allocation failure 1 in usi_matrix_3d()", "allocation failure 2 in usi_matrix_3d()",
//   "allocation failure 3 in usi_matrix_3d()", "bad bounds in usi_matrix_3d()".
float*** matrix_3d(std::int32_t np, std::int32_t nr, std::int32_t nc);
std::uint16_t*** usi_matrix_3d(std::int32_t np, std::int32_t nr, std::int32_t nc);

// Each gives back, plane by plane from the first, the plane's rows from the
// first and then the plane's table; the top table last. nc is not read.
void free_matrix_3d(float*** m, std::int32_t np, std::int32_t nr, std::int32_t nc);
void free_usi_matrix_3d(std::uint16_t*** m, std::int32_t np, std::int32_t nr, std::int32_t nc);

// Zero-based ragged matrices of nr rows of nc elements, m[0..nr - 1][0..nc - 1];
// counts of zero or more. The table first (message 1), then the rows from row 0
// (message 2). Released with bounds 0, nr - 1, 0, nc - 1.
// usi_matrix_2d: unsigned 16-bit. "allocation failure 1 in usi_matrix_2d()",
//   "allocation failure 2 in usi_matrix_2d()", "bad bounds in usi_matrix_2d()".
// i_matrix_2d: signed 32-bit, reporting under the name of imatrix:
//   "allocation failure 1 in imatrix()", "allocation failure 2 in imatrix()",
//   "bad bounds in imatrix()".
std::uint16_t** usi_matrix_2d(std::int32_t nr, std::int32_t nc);
std::int32_t** i_matrix_2d(std::int32_t nr, std::int32_t nc);

// Release of ragged matrices with offsets: a table of rows rlo..rhi, moved back
// by rlo, each row a block of its own moved back by clo. They give back the rows
// from rhi down to rlo, then the table; chi is not read. No allocator of the
// library makes the 64-bit one; the others serve i_matrix_2d and usi_matrix_2d.
void free_d_matrix_2d(double** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
void free_i_matrix_2d(std::int32_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                      std::int32_t chi);
void free_usi_matrix_2d(std::uint16_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                        std::int32_t chi);

// Release of a one-based ragged float matrix of nr rows (a table moved back by
// one, each row a block of its own moved back by one), such as one plane of a
// matrix_3d: the rows from row 1, then the table. No allocator of the library
// makes one on its own.
void free_matrix_2d(float** m, std::int32_t nr);

// A row view of rows rlo..rhi of a float matrix a, renumbered from newrlo:
// view[newrlo + k][c] is a[rlo + k][c] for every column c of a. One table of
// rhi - rlo + 1 row addresses is taken (rhi >= rlo - 1); the elements are a's,
// shared, not copied. clo and chi are not read. The view must not outlive a.
// "allocation failure in submatrix()", "bad bounds in submatrix()".
float** submatrix(float** a, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                  std::int32_t newrlo);

// Gives back the view's table only, with the view's own bounds (rlo is newrlo);
// the matrix it looks into is untouched.
void free_submatrix(float** view, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);
