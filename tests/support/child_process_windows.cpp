#include "child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// The exit status of the last child, told to the parent by the exit predicate.
int last_status = -1;

bool record_status(int status) {
  last_status = status;
  return true;
}

// A file name the test program's two runs, the parent and the child, both
// arrive at: the temporary folder and the test's own name.
std::string child_file(const char* stream) {
  char folder[MAX_PATH + 1];
  GetTempPathA(sizeof folder, folder);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& ch : name)
    if (ch == '/') ch = '-';
  return std::string(folder) + "arrays_test-" + name + "." + stream;
}

std::string contents(const std::string& name) {
  std::string text;
  {
    std::ifstream in(name, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(name.c_str());
  return text;
}

}  // namespace

child_run run_with_output_to_files(void (*body)()) {
  const std::string out = child_file("out");
  const std::string err = child_file("err");
  last_status = -1;
  // The child's standard error is a file, so the death test sees nothing on it.
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "wb", stdout) == nullptr ||
            std::freopen(err.c_str(), "wb", stderr) == nullptr)
          std::_Exit(98);
        // Fully buffered, as a file is on POSIX: the Windows C runtime would
        // otherwise write out standard output at the end of every printf.
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        body();
        std::_Exit(99);
      },
      record_status, "");
  return {last_status, contents(out), contents(err)};
}

void limit_address_space() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limit.ProcessMemoryLimit = std::size_t{1} << 30;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
  AssignProcessToJobObject(job, GetCurrentProcess());
}

bool address_space_limit_holds() {
  last_status = -1;
  EXPECT_EXIT(
      {
        limit_address_space();
        std::_Exit(std::malloc(std::size_t{2} << 30) == nullptr ? 0 : 1);
      },
      record_status, "");
  return last_status == 0;
}
