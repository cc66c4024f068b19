/*
 * Ends the process through the C library's _Exit.
 */
#include "end_process.h"

#include <cstdlib>

// waitpid reports only the low 8 bits of status: 256 arrives as 0.
void end_process_now(int status) { std::_Exit(status); }
