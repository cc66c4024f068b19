// What the array tests do in a child process, with one implementation a
// platform: child_process_posix.cpp forks; child_process_windows.cpp, where
// nothing forks, runs the child as GoogleTest runs a death test on Windows,
// the test program started again for the one statement.
#pragma once

#include <string>

struct child_run {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs body in a child whose standard output and standard error are files,
// and hands back its status and what it wrote to each.
child_run run_with_output_to_files(void (*body)());

// Limits the memory the process may take to 1 GiB: on POSIX its address
// space, on Windows its committed memory, through a job object.
void limit_address_space();

// Whether the limit holds, seen from a child: qemu-user and Wine accept it and
// keep none.
bool address_space_limit_holds();
