/* A library that loads but has no Py_Main. */
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int standin_not_a_runtime(void) { return 0; }
