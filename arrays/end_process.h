// Ending the process at once, internal to the array library: no exit handler
// runs and no stream of the C library is written out. One implementation a
// platform, chosen by the build.
#pragma once

[[noreturn]] void end_process_now(int status);
