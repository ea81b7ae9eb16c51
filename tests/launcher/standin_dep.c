/* A library that another stand-in depends on; the tests leave it out to make loading fail. */
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int standin_dependency(void) { return 1; }
