/* A stand-in for the scripting runtime library: its Py_Main writes the arguments it received, the
 * launcher's environment variables and (on Windows) the DLL search directory to the file named by
 * STANDIN_RECORD, and returns the number in STANDIN_EXIT. Text is written as UTF-8, one item per
 * line, with backslash, CR and LF escaped as \\, \r and \n. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

static void put_utf8(FILE* out, unsigned long cp) {
  if (cp < 0x80) {
    fputc((int)cp, out);
  } else if (cp < 0x800) {
    fputc((int)(0xC0 | (cp >> 6)), out);
    fputc((int)(0x80 | (cp & 0x3F)), out);
  } else if (cp < 0x10000) {
    fputc((int)(0xE0 | (cp >> 12)), out);
    fputc((int)(0x80 | ((cp >> 6) & 0x3F)), out);
    fputc((int)(0x80 | (cp & 0x3F)), out);
  } else {
    fputc((int)(0xF0 | (cp >> 18)), out);
    fputc((int)(0x80 | ((cp >> 12) & 0x3F)), out);
    fputc((int)(0x80 | ((cp >> 6) & 0x3F)), out);
    fputc((int)(0x80 | (cp & 0x3F)), out);
  }
}

static void put_text(FILE* out, const wchar_t* text) {
  for (; *text != 0; ++text) {
    unsigned long cp = (unsigned long)*text;
    if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + ((unsigned long)text[1] - 0xDC00);
      ++text;
    }
    if (cp == '\\') fputs("\\\\", out);
    else if (cp == '\n') fputs("\\n", out);
    else if (cp == '\r') fputs("\\r", out);
    else put_utf8(out, cp);
  }
  fputc('\n', out);
}

static const char* const kVariables[] = {"RUNNEL", "RUNNEL_HOME", "RUNNEL_RUNTIME"};

STANDIN_EXPORT int Py_Main(int argc, wchar_t** argv) {
  const char* record = getenv("STANDIN_RECORD");
  const char* code = getenv("STANDIN_EXIT");
  FILE* out = record != NULL ? fopen(record, "wb") : NULL;
  int i;
  if (out == NULL) return 99;
  fprintf(out, "argc %d\n", argc);
  for (i = 0; i < argc; ++i) {
    fputs("arg ", out);
    put_text(out, argv[i]);
  }
  for (i = 0; i < 3; ++i) {
#ifdef _WIN32
    wchar_t name[32];
    wchar_t value[1024];
    DWORD n;
    mbstowcs(name, kVariables[i], 32);
    n = GetEnvironmentVariableW(name, value, 1024);
    fprintf(out, "env %s ", kVariables[i]);
    put_text(out, n > 0 && n < 1024 ? value : L"<unset>");
#else
    const char* value = getenv(kVariables[i]);
    fprintf(out, "env %s %s\n", kVariables[i], value != NULL ? value : "<unset>");
#endif
  }
#ifdef _WIN32
  {
    wchar_t dir[1024];
    DWORD n = GetDllDirectoryW(1024, dir);
    fputs("dlldir ", out);
    put_text(out, n > 0 && n < 1024 ? dir : L"");
  }
#endif
  fclose(out);
  return code != NULL ? atoi(code) : 0;
}
