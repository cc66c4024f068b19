#include "end_process.h"

#include <windows.h>

// The Windows C runtime writes out its open streams as its DLL is unloaded at
// the end of the process, std::_Exit included; ended by the system, the
// process unloads nothing.
void end_process_now(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess does not return for the calling process.
  __builtin_unreachable();
}
