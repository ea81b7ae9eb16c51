// The part of the boot script that both platforms share: extend the module path below the home
// directory, import the bootstrap module, and on an ordinary exception format its traceback and
// load ctypes to show it. Each platform file appends the lines that show it, then the tail: once
// the box is dismissed the run ends with status 1, a failed start never reads as success.
#pragma once

#define RUNNEL_BOOT_SCRIPT_HEAD \
  L"import sys\n" \
  L"import os\n" \
  L"import site\n" \
  L"home = os.environ['RUNNEL_HOME']\n" \
  L"for rel in ['.', './libs', './Qt', './runtime/Lib/site-packages']:\n" \
  L"    test = os.path.abspath(os.path.join(home, rel))\n" \
  L"    if os.path.exists(test):\n" \
  L"        site.addsitedir(test)\n" \
  L"try:\n" \
  L"    import installer\n" \
  L"except Exception:\n" \
  L"    import traceback, io\n" \
  L"    sio = io.StringIO()\n" \
  L"    traceback.print_exc(file=sio)\n" \
  L"    try:\n" \
  L"        import ctypes\n"

#define RUNNEL_BOOT_SCRIPT_TAIL L"    sys.exit(1)\n"
