/* file_version FILE: prints the version resource as Windows reads it
 * (GetFileVersionInfoW), one "Name=value" line each: the fixed file and
 * product versions, then the US-English strings. Exit 1 when there is none. */
#include <windows.h>
#include <stdio.h>

static void str(const void *info, const wchar_t *name) {
  wchar_t path[96];
  wchar_t *value = NULL;
  UINT len = 0;
  swprintf(path, 96, L"\\StringFileInfo\\040904b0\\%ls", name);
  if (VerQueryValueW(info, path, (void **)&value, &len) && len > 0)
    wprintf(L"%ls=%ls\n", name, value);
  else
    wprintf(L"%ls=\n", name);
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) { fputs("usage: file_version FILE\n", stderr); return 2; }
  DWORD handle = 0, size = GetFileVersionInfoSizeW(argv[1], &handle);
  if (size == 0) { fputs("no version resource\n", stderr); return 1; }
  void *info = HeapAlloc(GetProcessHeap(), 0, size);
  if (!info || !GetFileVersionInfoW(argv[1], 0, size, info)) return 1;
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT len = 0;
  if (VerQueryValueW(info, L"\\", (void **)&fixed, &len) && fixed) {
    wprintf(L"FixedFileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    wprintf(L"FixedProductVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  }
  const wchar_t *names[] = {L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion",
                            L"OriginalFilename"};
  for (size_t i = 0; i < sizeof names / sizeof *names; i++) str(info, names[i]);
  return 0;
}
