/* Started by the process tests: reports which of the handle values on its
   command line (hexadecimal) are open in this process, that is, were
   inherited. Exit code: how many were. Also says what its standard output
   is, so the test sees its pipe arrived. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  int open = 0;
  DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
  printf("stdout=%s\n", type == FILE_TYPE_PIPE ? "pipe" : "other");
  for (int i = 1; i < argc; ++i) {
    HANDLE h = (HANDLE)(ULONG_PTR)strtoull(argv[i], NULL, 16);
    DWORD flags = 0;
    BOOL here = GetHandleInformation(h, &flags);
    printf("%s %s\n", argv[i], here ? "open" : "absent");
    if (here) ++open;
  }
  fflush(stdout);
  return open;
}
