#include "driver.h"

#include <cstdio>

// Every end of the program has status 1, a complete run included: scripts that
// drive it rely on that.
int main(int argc, char** argv) {
  const command_line command = read_command_line(argc, argv);
  if (command.kind == command_kind::help) {
    print_help(argv[0]);
    return 1;
  }
  if (command.kind == command_kind::version) {
    std::printf("hnddc %s\n", HNDDC_VERSION);
    return 1;
  }
  run_settings settings = command.settings;
  if (const std::string problem = settings_problem(settings); !problem.empty()) {
    std::fputs(problem.c_str(), stdout);
    return 1;
  }
  run_conversion(settings);
  return 1;
}
