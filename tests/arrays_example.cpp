// The example of the array library in doc/libraries.md.
#include <cstdio>

#include "arrays.h"

int main() {
  // Rows 1..3 and columns -2..2: the handle takes those subscripts as they are.
  float** m = matrix(1, 3, -2, 2);
  for (int r = 1; r <= 3; ++r)
    for (int c = -2; c <= 2; ++c) m[r][c] = 10.0f * r + c;

  // The rows lie one after another, so the 15 elements are one run from m[1][-2].
  const float* run = &m[1][-2];
  std::printf("%g %g %g\n", m[2][0], run[7], run[14]);  // 20 20 32

  free_matrix(m, 1, 3, -2, 2);  // the same bounds again
  return 0;
}
