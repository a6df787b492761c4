/* The installer a client update starts, as the GUI test publishes it: it
 * appends its command line and working directory to the file named by
 * MARLO_SETUP_RECORD, then stays a few seconds, as a real setup would, so
 * the client sees it running. */
#include <windows.h>

#include <stdio.h>

int wmain(void) {
  wchar_t record[MAX_PATH], cwd[MAX_PATH];
  if (!GetEnvironmentVariableW(L"MARLO_SETUP_RECORD", record, MAX_PATH)) return 2;
  if (!GetCurrentDirectoryW(MAX_PATH, cwd)) return 3;
  FILE *f = _wfopen(record, L"a, ccs=UTF-8");
  if (!f) return 4;
  fwprintf(f, L"cmdline=%ls\ncwd=%ls\n", GetCommandLineW(), cwd);
  fclose(f);
  Sleep(3000);
  return 0;
}
