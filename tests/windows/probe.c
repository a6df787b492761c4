/* probe: drives another program's windows the way UI test tools do, through
 * ordinary window messages only (no hook inside the program under test).
 *
 *   probe tree     WIN                       control tree as JSON (UTF-8)
 *   probe wait     WIN [--gone] [--id N [--text-contains S]] [--timeout-ms N]
 *   probe click    WIN --id N [--sync]       BM_CLICK (--sync: sent, returns once handled)
 *   probe settext  WIN --id N --text S       WM_SETTEXT
 *   probe select   WIN --id N --index I      CB_SETCURSEL, then CBN_SELCHANGE to the parent
 *   probe clickat  WIN [--class C] X Y       mouse move, down, up at client X,Y of a child
 *   probe command  WIN --id N                WM_COMMAND N to the top-level window
 *   probe timer    WIN --id N                WM_TIMER N to the top-level window (its period now)
 *   probe close    WIN                       WM_CLOSE
 *   probe tray                               Wine's tray window and its icons, as JSON
 *   probe measure [--height H] [--weight W] [--face F] TEXT
 *                                            width of TEXT as a window draws it
 *   probe launch   WIN [--timeout-ms N] EXE  starts EXE (in its folder) and prints
 *                                            {"ms":…,"pid":…} once WIN is visible
 *
 * WIN is --title T or --class C (exact; a title ending in "*" matches by
 * prefix). A visible match is preferred; tree,
 * wait and the actions also accept a hidden one. Every wait is bounded.
 * Exit codes: 0 done, 1 window or control not found (or the wait timed out),
 * 2 usage, 3 a message was not delivered.
 * The probe is DPI-aware: rectangles and clickat's X Y are the screen's
 * pixels, whatever its DPI. */
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };
static const UINT kSendTimeoutMs = 3000;

typedef struct {
  const wchar_t *cmd, *title, *cls, *text, *contains, *face, *word;
  DWORD pid; /* only windows of this process match, when set */
  int id, index, timeoutMs, gone, hasId, x, y, nxy, height, weight, sync;
} Args;

/* ---- output ---------------------------------------------------------- */

static void putUtf8(const wchar_t *w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  if (n <= 1) return;
  char *s = malloc((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
  fwrite(s, 1, (size_t)n - 1, stdout);
  free(s);
}

static void putJsonString(const wchar_t *w) {
  fputc('"', stdout);
  wchar_t one[2] = {0, 0};
  for (; *w; ++w) {
    if (*w == L'"' || *w == L'\\') {
      fputc('\\', stdout);
      fputc((char)*w, stdout);
    } else if (*w < 0x20) {
      fprintf(stdout, "\\u%04x", (unsigned)*w);
    } else if (*w >= 0xD800 && *w <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
      wchar_t pair[3] = {w[0], w[1], 0};
      putUtf8(pair);
      ++w;
    } else {
      one[0] = *w;
      putUtf8(one);
    }
  }
  fputc('"', stdout);
}

/* ---- reading windows --------------------------------------------------- */

/* The text through WM_GETTEXT, bounded so that a hung program cannot hang
 * the probe. The caller frees it. */
static wchar_t *windowText(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &len)) len = 0;
  size_t cap = (size_t)len + 1;
  if (cap < 256) cap = 256;
  wchar_t *buf = calloc(cap, sizeof *buf);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, cap, (LPARAM)buf, SMTO_ABORTIFHUNG, kSendTimeoutMs, &got)) buf[0] = 0;
  buf[cap - 1] = 0;
  return buf;
}

static int isCheckable(HWND h) {
  wchar_t cls[64];
  if (!GetClassNameW(h, cls, 64) || _wcsicmp(cls, L"Button") != 0) return 0;
  LONG type = GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
         type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

static void putWindow(HWND h, int withParent) {
  wchar_t cls[256] = L"";
  GetClassNameW(h, cls, 256);
  wchar_t *text = windowText(h);
  RECT r = {0, 0, 0, 0};
  GetWindowRect(h, &r);
  fprintf(stdout, "{\"hwnd\":\"%p\",", (void *)h);
  if (withParent) fprintf(stdout, "\"parent\":\"%p\",\"id\":%d,", (void *)GetParent(h), GetDlgCtrlID(h));
  fputs("\"class\":", stdout);
  putJsonString(cls);
  fputs(",\"text\":", stdout);
  putJsonString(text);
  fprintf(stdout, ",\"visible\":%s,\"enabled\":%s,", IsWindowVisible(h) ? "true" : "false",
          IsWindowEnabled(h) ? "true" : "false");
  if (isCheckable(h)) {
    DWORD_PTR state = 0;
    SendMessageTimeoutW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
    fprintf(stdout, "\"checked\":%s,", state == BST_CHECKED ? "true" : "false");
  } else {
    fputs("\"checked\":null,", stdout);
  }
  fprintf(stdout, "\"rect\":[%ld,%ld,%ld,%ld]}", r.left, r.top, r.right, r.bottom);
  free(text);
}

/* ---- finding windows ------------------------------------------------- */

typedef struct {
  const Args *a;
  HWND visible, any;
} TopSearch;

static BOOL CALLBACK onTop(HWND h, LPARAM lp) {
  TopSearch *s = (TopSearch *)lp;
  wchar_t buf[512];
  if (s->a->title) {
    GetWindowTextW(h, buf, 512);
    size_t n = wcslen(s->a->title);
    int prefix = n > 0 && s->a->title[n - 1] == L'*';
    if (prefix ? wcsncmp(buf, s->a->title, n - 1) != 0 : wcscmp(buf, s->a->title) != 0) return TRUE;
  }
  if (s->a->cls) {
    GetClassNameW(h, buf, 512);
    if (wcscmp(buf, s->a->cls) != 0) return TRUE;
  }
  if (s->a->pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner != s->a->pid) return TRUE;
  }
  if (!s->any) s->any = h;
  if (IsWindowVisible(h)) {
    s->visible = h;
    return FALSE;
  }
  return TRUE;
}

static HWND findTop(const Args *a, int visibleOnly) {
  TopSearch s = {a, NULL, NULL};
  EnumWindows(onTop, (LPARAM)&s);
  if (s.visible || visibleOnly) return s.visible;
  return s.any;
}

typedef struct {
  int id;
  const wchar_t *cls;
  HWND visible, any;
  int count;
} ChildSearch;

static BOOL CALLBACK onChild(HWND h, LPARAM lp) {
  ChildSearch *s = (ChildSearch *)lp;
  if (s->cls) {
    wchar_t buf[256];
    GetClassNameW(h, buf, 256);
    if (wcscmp(buf, s->cls) != 0) return TRUE;
  } else if (GetDlgCtrlID(h) != s->id) {
    return TRUE;
  }
  if (!s->any) s->any = h;
  if (!s->visible && IsWindowVisible(h)) s->visible = h;
  return TRUE;
}

static HWND findChild(HWND top, int id, const wchar_t *cls) {
  ChildSearch s = {id, cls, NULL, NULL, 0};
  EnumChildWindows(top, onChild, (LPARAM)&s);
  return s.visible ? s.visible : s.any;
}

static BOOL CALLBACK printChild(HWND h, LPARAM lp) {
  int *first = (int *)lp;
  fputs(*first ? "\n  " : ",\n  ", stdout);
  *first = 0;
  putWindow(h, 1);
  return TRUE;
}

/* ---- commands ---------------------------------------------------------- */

static int cmdTree(HWND top) {
  fputs("{\"window\":", stdout);
  putWindow(top, 0);
  /* The control with the keyboard focus in the window's thread (0: none of its controls). */
  GUITHREADINFO gti;
  memset(&gti, 0, sizeof gti);
  gti.cbSize = sizeof gti;
  int focus = 0;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(top, NULL), &gti) && gti.hwndFocus && IsChild(top, gti.hwndFocus))
    focus = GetDlgCtrlID(gti.hwndFocus);
  fprintf(stdout, ",\n \"focus\":%d", focus);
  fputs(",\n \"controls\":[", stdout);
  int first = 1;
  EnumChildWindows(top, printChild, (LPARAM)&first);
  fputs("]}\n", stdout);
  return kOk;
}

/* Whether what wait looks for is there now. */
static int waitMet(const Args *a) {
  HWND top = findTop(a, !a->hasId);
  if (a->gone) return top == NULL;
  if (!top) return 0;
  if (!a->hasId) return 1;
  HWND c = findChild(top, a->id, NULL);
  if (!c || !IsWindowVisible(c)) return 0;
  if (!a->contains) return 1;
  wchar_t *t = windowText(c);
  int met = wcsstr(t, a->contains) != NULL;
  free(t);
  return met;
}

static int cmdWait(const Args *a) {
  DWORD start = GetTickCount();
  for (;;) {
    if (waitMet(a)) return kOk;
    if (GetTickCount() - start >= (DWORD)a->timeoutMs) return kNotFound;
    Sleep(50);
  }
}

static int cmdTray(void) {
  /* Without a tray of the X desktop, Wine shows notification icons as child
   * windows of its own standalone tray window (hidden while it holds none). */
  HWND tray = FindWindowW(L"__winex11_standalone_tray", NULL);
  if (!tray) tray = FindWindowW(L"Shell_TrayWnd", NULL);
  fputs("{\"tray\":", stdout);
  if (!tray) {
    fputs("null,\"icons\":[]}\n", stdout);
    return kNotFound;
  }
  putWindow(tray, 0);
  fputs(",\n \"icons\":[", stdout);
  int first = 1;
  EnumChildWindows(tray, printChild, (LPARAM)&first);
  fputs("]}\n", stdout);
  return kOk;
}

/* The width DrawTextW gives for the text in the font asked for, measured
 * in this prefix so that it matches what the program under test paints. */
static int cmdMeasure(const Args *a) {
  if (!a->word) return kUsage;
  HDC dc = GetDC(NULL);
  HFONT font = CreateFontW(a->height, 0, 0, 0, a->weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, a->face);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r = {0, 0, 0, 0};
  DrawTextW(dc, a->word, -1, &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(NULL, dc);
  fprintf(stdout, "%ld\n", r.right - r.left);
  return kOk;
}

/* Start-up time as a user sees it: from process creation until the window
 * is visible, polled every 10 ms. The program is left running. */
static int cmdLaunch(Args *a) {
  if (!a->word) return kUsage;
  wchar_t dir[MAX_PATH];
  wcsncpy(dir, a->word, MAX_PATH - 1);
  dir[MAX_PATH - 1] = 0;
  wchar_t *slash = wcsrchr(dir, L'\\');
  if (slash) *slash = 0;
  wchar_t cmdline[MAX_PATH + 2];
  _snwprintf(cmdline, MAX_PATH + 2, L"\"%ls\"", a->word);
  cmdline[MAX_PATH + 1] = 0;
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  /* No standard handles: the program must not hold the caller's output
   * open (a shell reading the probe's answer would wait for it to end). */
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi;
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  if (!CreateProcessW(a->word, cmdline, NULL, NULL, FALSE, 0, NULL, slash ? dir : NULL, &si, &pi)) {
    fprintf(stderr, "probe: CreateProcess failed: %lu\n", GetLastError());
    return kFailed;
  }
  a->pid = pi.dwProcessId;
  DWORD start = GetTickCount();
  for (;;) {
    if (findTop(a, 1)) break;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0 || GetTickCount() - start >= (DWORD)a->timeoutMs) {
      fputs("probe: no window\n", stderr);
      return kNotFound;
    }
    Sleep(10);
  }
  QueryPerformanceCounter(&t1);
  fprintf(stdout, "{\"ms\":%.1f,\"pid\":%lu}\n", (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)freq.QuadPart,
          pi.dwProcessId);
  return kOk;
}

static int usage(void) {
  fputs("usage: probe tree|wait|click|settext|select|clickat|command|timer|close (--title T | --class C) [options]\n"
        "       probe tray\n"
        "       probe measure [--height H] [--weight W] [--face F] TEXT\n"
        "       probe launch (--title T | --class C) [--timeout-ms N] EXE\n",
        stderr);
  return kUsage;
}

static int parse(int argc, wchar_t **argv, Args *a) {
  memset(a, 0, sizeof *a);
  a->timeoutMs = 10000;
  a->height = -11;
  a->weight = 400;
  a->face = L"Segoe UI";
  if (argc < 2) return 0;
  a->cmd = argv[1];
  for (int i = 2; i < argc; ++i) {
    const wchar_t *k = argv[i];
    const wchar_t *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!wcscmp(k, L"--gone")) {
      a->gone = 1;
      continue;
    }
    if (!wcscmp(k, L"--sync")) {
      a->sync = 1;
      continue;
    }
    if (k[0] == L'-' && k[1] == L'-') {
      if (!v) return 0;
      ++i;
      if (!wcscmp(k, L"--title")) a->title = v;
      else if (!wcscmp(k, L"--class")) a->cls = v;
      else if (!wcscmp(k, L"--text")) a->text = v;
      else if (!wcscmp(k, L"--text-contains")) a->contains = v;
      else if (!wcscmp(k, L"--id")) a->id = _wtoi(v), a->hasId = 1;
      else if (!wcscmp(k, L"--index")) a->index = _wtoi(v);
      else if (!wcscmp(k, L"--timeout-ms")) a->timeoutMs = _wtoi(v);
      else if (!wcscmp(k, L"--height")) a->height = _wtoi(v);
      else if (!wcscmp(k, L"--weight")) a->weight = _wtoi(v);
      else if (!wcscmp(k, L"--face")) a->face = v;
      else return 0;
      continue;
    }
    if (!wcscmp(a->cmd, L"measure") || !wcscmp(a->cmd, L"launch")) {
      a->word = k;
      continue;
    }
    if (a->nxy == 0) a->x = _wtoi(k);
    else if (a->nxy == 1) a->y = _wtoi(k);
    else return 0;
    ++a->nxy;
  }
  return 1;
}

int main(void) {
  _setmode(_fileno(stdout), _O_BINARY);
  /* Unaware, a window of an aware program would be reported in 96-DPI units. */
  SetProcessDPIAware();
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Args a;
  if (!argv || !parse(argc, argv, &a)) return usage();
  const wchar_t *cmd = a.cmd;
  if (!wcscmp(cmd, L"tray")) return cmdTray();
  if (!wcscmp(cmd, L"measure")) return cmdMeasure(&a);
  if (!a.title && !a.cls) return usage();
  if (!wcscmp(cmd, L"wait")) return cmdWait(&a);
  if (!wcscmp(cmd, L"launch")) return cmdLaunch(&a);

  /* clickat's --class names the child, so the top-level window is found by title. */
  const wchar_t *childClass = NULL;
  if (!wcscmp(cmd, L"clickat")) {
    if (!a.title || a.nxy != 2) return usage();
    childClass = a.cls ? a.cls : L"NimbarClientWin7Content";
    a.cls = NULL;
  }
  HWND top = findTop(&a, 0);
  if (!top) {
    fputs("probe: window not found\n", stderr);
    return kNotFound;
  }
  if (!wcscmp(cmd, L"tree")) return cmdTree(top);
  if (!wcscmp(cmd, L"close")) return PostMessageW(top, WM_CLOSE, 0, 0) ? kOk : kFailed;
  if (!wcscmp(cmd, L"command")) {
    if (!a.hasId) return usage();
    return PostMessageW(top, WM_COMMAND, MAKEWPARAM(a.id, 0), 0) ? kOk : kFailed;
  }
  if (!wcscmp(cmd, L"timer")) {
    if (!a.hasId) return usage();
    return PostMessageW(top, WM_TIMER, (WPARAM)a.id, 0) ? kOk : kFailed;
  }
  if (!wcscmp(cmd, L"clickat")) {
    HWND target = findChild(top, 0, childClass);
    if (!target) {
      fputs("probe: no child of that class\n", stderr);
      return kNotFound;
    }
    LPARAM at = MAKELPARAM(a.x, a.y);
    int ok = PostMessageW(target, WM_MOUSEMOVE, 0, at) && PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, at) &&
             PostMessageW(target, WM_LBUTTONUP, 0, at);
    return ok ? kOk : kFailed;
  }

  if (!a.hasId) return usage();
  HWND c = findChild(top, a.id, NULL);
  if (!c) {
    fprintf(stderr, "probe: no control with id %d\n", a.id);
    return kNotFound;
  }
  /* Actions are posted where the program may answer with a modal loop
   * (a message box would hold a sent message until it closes). */
  if (!wcscmp(cmd, L"click")) {
    if (!a.sync) return PostMessageW(c, BM_CLICK, 0, 0) ? kOk : kFailed;
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(c, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) ? kOk : kFailed;
  }
  if (!wcscmp(cmd, L"settext")) {
    if (!a.text) return usage();
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)a.text, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) && r
               ? kOk
               : kFailed;
  }
  if (!wcscmp(cmd, L"select")) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(c, CB_SETCURSEL, (WPARAM)a.index, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) ||
        (LRESULT)r == CB_ERR)
      return kFailed;
    return PostMessageW(GetParent(c), WM_COMMAND, MAKEWPARAM(a.id, CBN_SELCHANGE), (LPARAM)c) ? kOk : kFailed;
  }
  return usage();
}
