// Loading of VelSKF.dll: the process-wide objects are built before any export can run, and the
// library asks for no thread attach and detach notifications (it keeps no per-thread state).
#include <windows.h>

#include "device_access.h"
#include "skf_handles.h"
#include "token_lock.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    vel::TokenLock();
    vel::DeviceAccess();
    vel::DeviceSessions();
  }
  return TRUE;
}
