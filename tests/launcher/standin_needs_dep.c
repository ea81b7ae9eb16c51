/* A runtime stand-in that cannot load without standin_dep. */
#ifdef _WIN32
__declspec(dllimport)
#endif
int standin_dependency(void);

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int Py_Main(int argc, void* argv) {
  (void)argv;
  return argc + standin_dependency();
}
