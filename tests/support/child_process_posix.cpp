/*
 * Runs a test body in a forked child whose output goes to temporary files that the parent reads
 * back once the child has ended, and caps address space, with a probe child to tell whether the
 * cap is kept.
 */
#include "child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::string contents(std::FILE* f) {
  std::string text;
  // The child's writes moved the file offset it shares with the parent.
  std::rewind(f);
  for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) text += static_cast<char>(ch);
  std::fclose(f);
  return text;
}

}  // namespace

child_run run_with_output_to_files(void (*body)()) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) return {-1, "", "no temporary file"};
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    body();
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
}

void limit_address_space() {
  const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
  setrlimit(RLIMIT_AS, &limit);
}

bool address_space_limit_holds() {
  const pid_t pid = fork();
  if (pid == 0) {
    limit_address_space();
    rlimit now{};
    _exit(getrlimit(RLIMIT_AS, &now) == 0 && now.rlim_cur == rlim_t{1} << 30 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
