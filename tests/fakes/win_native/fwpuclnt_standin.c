/* A stand-in for fwpuclnt.dll in the Windows test set: Wine's filtering
 * engine refuses to open, so the client's filter sets are installed here
 * instead, with the platform's rules the client relies on: a transaction
 * is all or nothing; a dynamic session's objects go with its handle, and
 * with the process; persistent objects only from a session that is not
 * dynamic, under a persistent provider and sublayer; a provider or sublayer
 * in use cannot go; each condition's value has the type its field takes at
 * its layer. Persistent objects are kept in the file that
 * MARLO_STANDIN_WFP_STATE names, one line each, so they outlive the process
 * as the platform's do, and a test reads what a run left. Nothing is
 * filtered. Never shipped. */
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __declspec(dllexport)

/* Status codes returned by the exported functions: zero is success, and every nonzero return
   leaves the object list as it was. */
#define E_CONDITION 0x80320002u
#define E_FILTER_GONE 0x80320003u
#define E_LAYER 0x80320004u
#define E_PROVIDER_GONE 0x80320005u
#define E_SUBLAYER_GONE 0x80320007u
#define E_EXISTS 0x80320009u
#define E_IN_USE 0x8032000Au
#define E_DYNAMIC 0x8032000Bu
#define E_NO_TXN 0x8032000Du
#define E_TXN 0x8032000Eu
#define E_LIFETIME 0x80320016u
#define E_TYPE 0x80320027u
#define E_PARAMETER 0x80320035u

/* One per engine handle: dynamic comes from the session flags at open, and in_txn marks a
   transaction open on this handle. */
typedef struct {
  int dynamic;
  int in_txn;
} session_t;

/* One provider, sublayer or filter. Providers and sublayers are found by key, filters by id. owner
   is the session that added the object; it stays NULL for objects read back from the state file,
   so closing a session never drops those. */
typedef struct {
  char kind;  /* 'p'rovider, 's'ublayer, 'f'ilter */
  GUID key;   /* provider, sublayer */
  UINT64 id;  /* filter */
  GUID sublayer, provider;
  int has_provider, persistent;
  session_t *owner;
  /* Heap text in the state file's line format; save writes it back verbatim. */
  char *line; /* what the state file says of it */
} object_t;

typedef struct {
  object_t *v;
  size_t n, cap;
} objects_t;

/* saved is a single snapshot shared by all sessions. Begin copies objects into it and Abort copies
   it back, so an abort undoes every change made since the begin, by any handle. */
static objects_t objects, saved;  /* saved: the state when a transaction began */
/* Filter ids start at 1 and only grow; load raises this past every id it reads, so a new filter
   never repeats a persisted id. */
static UINT64 next_id = 1;
/* Set by the first load, so the state file is read at most once per process. */
static int loaded;

/* The only layer keys a filter may name; any other layerKey gives E_LAYER. */
static const GUID kConnect4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
static const GUID kAccept4 = {0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
static const GUID kConnect6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
static const GUID kAccept6 = {0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
/* Condition field keys that describe_condition understands; any other field gives E_CONDITION. */
static const GUID kRemoteAddress = {0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
static const GUID kLocalPort = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
static const GUID kRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
static const GUID kProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
static const GUID kFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
static const GUID kLocalInterface = {0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};

/* A growing text buffer. */
typedef struct {
  char *s;
  size_t n, cap;
} text_t;

/* Appends formatted text. When the buffer is short it grows to twice the needed size, and the text
   stays NUL-terminated so t->s is always a whole string. A formatting error appends nothing. */
static void put(text_t *t, const char *fmt, ...) {
  va_list ap;
  char buf[128];
  int k;
  va_start(ap, fmt);
  k = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (k < 0) return;
  if (t->n + (size_t)k + 1 > t->cap) {
    t->cap = (t->n + (size_t)k + 1) * 2;
    t->s = realloc(t->s, t->cap);
  }
  memcpy(t->s + t->n, buf, (size_t)k + 1);
  t->n += (size_t)k;
}

/* Writes a GUID as 8-4-4-4-12 lowercase hex without braces, the form guid_parse reads back. */
static void guid_text(text_t *t, const GUID *g) {
  put(t, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", (unsigned long)g->Data1, g->Data2, g->Data3,
      g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
}

/* Returns 1 only when all eleven fields scan. Any other token, such as the '-' written when there
   is no provider, gives 0 and leaves g untouched. */
static int guid_parse(const char *s, GUID *g) {
  unsigned long d1;
  unsigned d2, d3, b[8];
  if (sscanf(s, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &b[6], &b[7]) != 11)
    return 0;
  g->Data1 = d1;
  g->Data2 = (unsigned short)d2;
  g->Data3 = (unsigned short)d3;
  for (int i = 0; i < 8; ++i) g->Data4[i] = (unsigned char)b[i];
  return 1;
}

/* Appends a copy of x, starting at 64 slots and doubling when full. */
static void push(objects_t *o, const object_t *x) {
  if (o->n == o->cap) {
    o->cap = o->cap ? o->cap * 2 : 64;
    o->v = realloc(o->v, o->cap * sizeof *o->v);
  }
  o->v[o->n++] = *x;
}

/* Replaces the contents of to with those of from; the copies share line pointers with the
   originals. */
static void copy_objects(objects_t *to, const objects_t *from) {
  to->n = 0;
  for (size_t i = 0; i < from->n; ++i) push(to, &from->v[i]);
}

/* GetEnvironmentVariableA returns 0 when the variable is unset, and a size at least as large as
   the buffer when the value does not fit, so both cases yield NULL and no state is read or
   written. The returned path lives in one static buffer. */
static const char *state_path(void) {
  static char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("MARLO_STANDIN_WFP_STATE", path, sizeof path);
  return n > 0 && n < sizeof path ? path : NULL;
}

/* Lines: "provider KEY", "sublayer KEY PROVIDER|-", "filter ID SUBLAYER
 * PROVIDER|- LAYER wN ACTION: CONDITIONS". */
static void load(void) {
  const char *path = state_path();
  FILE *f;
  static char line[1 << 20];
  /* Marked as loaded even when there is no file, so a missing or unreadable file is not retried. */
  loaded = 1;
  if (!path || !(f = fopen(path, "rb"))) return;
  while (fgets(line, sizeof line, f)) {
    object_t o;
    char a[64], b[64], c[64];
    unsigned long long id;
    memset(&o, 0, sizeof o);
    o.persistent = 1;
    /* Strips the newline so that the stored line, and what save writes back, ends with exactly
       one. */
    line[strcspn(line, "\n")] = 0;
    if (sscanf(line, "provider %63s", a) == 1 && guid_parse(a, &o.key)) {
      o.kind = 'p';
    } else if (sscanf(line, "sublayer %63s %63s", a, b) == 2 && guid_parse(a, &o.key)) {
      o.kind = 's';
      o.has_provider = guid_parse(b, &o.provider);
    } else if (sscanf(line, "filter %llu %63s %63s", &id, b, c) == 3 && guid_parse(b, &o.sublayer)) {
      o.kind = 'f';
      o.id = id;
      o.has_provider = guid_parse(c, &o.provider);
      /* For example, reading filter 7 makes next_id at least 8. */
      if (id >= next_id) next_id = id + 1;
    } else {
      continue;
    }
    /* Loaded objects are persistent and have no owner, and the whole line is kept for the next
       save. */
    o.line = _strdup(line);
    push(&objects, &o);
  }
  fclose(f);
}

/* Rewrites the whole file from the in-memory list, keeping only persistent objects, so deleted and
   non-persistent ones drop out of it. */
static void save(void) {
  const char *path = state_path();
  FILE *f;
  if (!path || !(f = fopen(path, "wb"))) return;
  for (size_t i = 0; i < objects.n; ++i) {
    if (objects.v[i].persistent) fprintf(f, "%s\n", objects.v[i].line);
  }
  fclose(f);
}

/* A change outside a transaction is committed at once. */
static void changed(session_t *s) {
  /* Inside a transaction, the write waits for FwpmTransactionCommit0, which saves; an abort
     restores the list and writes nothing. */
  if (!s->in_txn) save();
}

/* Linear search by kind. Filters match on id and key is never read, so NULL is accepted there;
   providers and sublayers match on key. */
static object_t *find(char kind, const GUID *key, UINT64 id) {
  for (size_t i = 0; i < objects.n; ++i) {
    object_t *o = &objects.v[i];
    if (o->kind != kind) continue;
    if (kind == 'f' ? o->id == id : IsEqualGUID(&o->key, key)) return o;
  }
  return NULL;
}

static void drop(object_t *o) {
  /* Moves the last object into o's slot, so order is not kept, and any pointer to the old last
     slot no longer points at a live object. */
  objects.v[o - objects.v] = objects.v[--objects.n];
}

EXPORT DWORD WINAPI FwpmEngineOpen0(const wchar_t *server, UINT32 authn, SEC_WINNT_AUTH_IDENTITY_W *identity,
                                    const FWPM_SESSION0 *session, HANDLE *engine) {
  session_t *s;
  (void)server, (void)authn, (void)identity;
  if (!engine) return E_PARAMETER;
  /* The state file is read on the first open in the process, so persisted objects are visible
     before any add or delete. */
  if (!loaded) load();
  s = calloc(1, sizeof *s);
  /* Session flag value 1 makes the handle dynamic; a NULL session gives an ordinary one. */
  s->dynamic = session && (session->flags & 1);
  *engine = s;
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionBegin0(HANDLE engine, UINT32 flags) {
  session_t *s = engine;
  (void)flags;
  /* A second begin on the same handle fails with E_TXN. */
  if (s->in_txn) return E_TXN;
  copy_objects(&saved, &objects);
  s->in_txn = 1;
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionAbort0(HANDLE engine) {
  session_t *s = engine;
  if (!s->in_txn) return E_NO_TXN;
  copy_objects(&objects, &saved);
  s->in_txn = 0;
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionCommit0(HANDLE engine) {
  session_t *s = engine;
  if (!s->in_txn) return E_NO_TXN;
  s->in_txn = 0;
  /* Writes the whole current list, which now includes everything added or deleted since the begin. */
  save();
  return 0;
}

EXPORT DWORD WINAPI FwpmEngineClose0(HANDLE engine) {
  session_t *s = engine;
  /* The abort runs first, so uncommitted changes are discarded before the sweep for dynamic
     objects. */
  if (s->in_txn) FwpmTransactionAbort0(engine);
  /* A dynamic session's objects end with it. */
  for (size_t i = objects.n; i-- > 0;) {
    /* The loop walks backwards because drop moves the last object into the freed slot; starting
       from the end means that moved object has already been checked. */
    if (objects.v[i].owner == s && s->dynamic) drop(&objects.v[i]);
  }
  free(s);
  return 0;
}

EXPORT DWORD WINAPI FwpmProviderAdd0(HANDLE engine, const FWPM_PROVIDER0 *p, PSECURITY_DESCRIPTOR sd) {
  session_t *s = engine;
  object_t o;
  text_t t = {0};
  (void)sd;
  /* Keys are unique per kind: a second add with the same key fails with E_EXISTS, whichever
     session made the first. */
  if (find('p', &p->providerKey, 0)) return E_EXISTS;
  memset(&o, 0, sizeof o);
  o.kind = 'p';
  o.key = p->providerKey;
  /* Flag value 1 asks for persistence, which a dynamic session may not create. */
  o.persistent = (p->flags & 1) != 0;
  if (o.persistent && s->dynamic) return E_DYNAMIC;
  o.owner = s;
  put(&t, "provider ");
  guid_text(&t, &o.key);
  /* The object takes ownership of the text buffer. */
  o.line = t.s;
  push(&objects, &o);
  changed(s);
  return 0;
}

EXPORT DWORD WINAPI FwpmSubLayerAdd0(HANDLE engine, const FWPM_SUBLAYER0 *l, PSECURITY_DESCRIPTOR sd) {
  session_t *s = engine;
  object_t o;
  object_t *provider = NULL;
  text_t t = {0};
  (void)sd;
  if (find('s', &l->subLayerKey, 0)) return E_EXISTS;
  memset(&o, 0, sizeof o);
  o.kind = 's';
  o.key = l->subLayerKey;
  o.persistent = (l->flags & 1) != 0;
  if (o.persistent && s->dynamic) return E_DYNAMIC;
  /* A provider key, if given, must name an existing provider. */
  if (l->providerKey) {
    if (!(provider = find('p', l->providerKey, 0))) return E_PROVIDER_GONE;
    o.has_provider = 1;
    o.provider = *l->providerKey;
  }
  /* Every persisted sublayer must have a persisted provider, so a persistent sublayer cannot name
     a non-persistent one. */
  if (o.persistent && provider && !provider->persistent) return E_LIFETIME;
  o.owner = s;
  put(&t, "sublayer ");
  guid_text(&t, &o.key);
  put(&t, " ");
  if (o.has_provider) guid_text(&t, &o.provider); else put(&t, "-");
  o.line = t.s;
  push(&objects, &o);
  changed(s);
  return 0;
}

/* Appends one condition as " name=value" after checking its value type; returns E_TYPE on a
   mismatch and E_CONDITION for an unknown field. six selects which address form a remote condition
   must use. */
static DWORD describe_condition(text_t *t, const FWPM_FILTER_CONDITION0 *c, int six) {
  const FWP_CONDITION_VALUE0 *v = &c->conditionValue;
  if (IsEqualGUID(&c->fieldKey, &kRemoteAddress)) {
    if (!six && v->type == FWP_V4_ADDR_MASK && v->v4AddrMask) {
      UINT32 a = v->v4AddrMask->addr, m = v->v4AddrMask->mask;
      /* Counts the mask's leading one bits, so 0xFFFFFF00 gives 24. The address is printed most
         significant byte first, so 0x0A000001 prints as 10.0.0.1. */
      int bits = 0;
      while (bits < 32 && (m & (0x80000000u >> bits))) ++bits;
      put(t, " remote=%u.%u.%u.%u/%d", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, bits);
    } else if (six && v->type == FWP_V6_ADDR_MASK && v->v6AddrMask) {
      put(t, " remote=");
      /* Prints eight 16-bit groups in hex, big-endian, without zero compression: bytes 20 01 0d b8
         followed by zeros print as 2001:db8:0:0:0:0:0:0. */
      for (int i = 0; i < 16; i += 2) put(t, i ? ":%x" : "%x", (v->v6AddrMask->addr[i] << 8) | v->v6AddrMask->addr[i + 1]);
      put(t, "/%d", v->v6AddrMask->prefixLength);
    } else {
      return E_TYPE;
    }
  } else if (IsEqualGUID(&c->fieldKey, &kRemotePort) || IsEqualGUID(&c->fieldKey, &kLocalPort)) {
    if (v->type != FWP_UINT16) return E_TYPE;
    put(t, IsEqualGUID(&c->fieldKey, &kRemotePort) ? " rport=%u" : " lport=%u", v->uint16);
  } else if (IsEqualGUID(&c->fieldKey, &kProtocol)) {
    if (v->type != FWP_UINT8) return E_TYPE;
    put(t, " proto=%u", v->uint8);
  } else if (IsEqualGUID(&c->fieldKey, &kFlags)) {
    /* Flags must be a 32-bit value matched with FWP_MATCH_FLAGS_ALL_SET; the other fields do not
       check matchType. */
    if (v->type != FWP_UINT32 || c->matchType != FWP_MATCH_FLAGS_ALL_SET) return E_TYPE;
    put(t, " flags=%u", v->uint32);
  } else if (IsEqualGUID(&c->fieldKey, &kLocalInterface)) {
    /* uint64 is a pointer in this union, so NULL is rejected before it is read. */
    if (v->type != FWP_UINT64 || !v->uint64) return E_TYPE;
    put(t, " luid=%llx", (unsigned long long)*v->uint64);
  } else {
    return E_CONDITION;
  }
  return 0;
}

EXPORT DWORD WINAPI FwpmFilterAdd0(HANDLE engine, const FWPM_FILTER0 *f, PSECURITY_DESCRIPTOR sd, UINT64 *id) {
  session_t *s = engine;
  object_t o;
  object_t *sublayer, *provider = NULL;
  text_t t = {0};
  const char *layer;
  int six;
  (void)sd;
  if (IsEqualGUID(&f->layerKey, &kConnect4)) layer = "connect";
  else if (IsEqualGUID(&f->layerKey, &kAccept4)) layer = "accept";
  else if (IsEqualGUID(&f->layerKey, &kConnect6)) layer = "connect6";
  else if (IsEqualGUID(&f->layerKey, &kAccept6)) layer = "accept6";
  else return E_LAYER;
  /* The trailing 6 in the layer name tells describe_condition to expect IPv6 addresses. */
  six = layer[strlen(layer) - 1] == '6';
  if (!(sublayer = find('s', &f->subLayerKey, 0))) return E_SUBLAYER_GONE;
  if (f->providerKey && !(provider = find('p', f->providerKey, 0))) return E_PROVIDER_GONE;
  /* The weight must be an 8-bit value and the action must be permit or block. */
  if (f->weight.type != FWP_UINT8 || (f->action.type != FWP_ACTION_PERMIT && f->action.type != FWP_ACTION_BLOCK))
    return E_PARAMETER;
  if (f->numFilterConditions && !f->filterCondition) return E_PARAMETER;
  memset(&o, 0, sizeof o);
  o.kind = 'f';
  o.persistent = (f->flags & 1) != 0;
  if (o.persistent && s->dynamic) return E_DYNAMIC;
  /* A persistent filter needs a persistent sublayer and, if it names a provider, a persistent
     provider. */
  if (o.persistent && (!sublayer->persistent || (provider && !provider->persistent))) return E_LIFETIME;
  /* The id is taken before the conditions are checked, so a filter rejected below still uses up
     its number. */
  o.id = next_id++;
  o.sublayer = f->subLayerKey;
  if (provider) o.has_provider = 1, o.provider = *f->providerKey;
  o.owner = s;
  put(&t, "filter %llu ", (unsigned long long)o.id);
  guid_text(&t, &o.sublayer);
  put(&t, " ");
  if (o.has_provider) guid_text(&t, &o.provider); else put(&t, "-");
  /* The line reads like "filter 3 SUBLAYER - connect w15 block: proto=17 rport=53". */
  put(&t, " %s w%u %s:", layer, f->weight.uint8, f->action.type == FWP_ACTION_PERMIT ? "permit" : "block");
  for (UINT32 i = 0; i < f->numFilterConditions; ++i) {
    DWORD rc = describe_condition(&t, &f->filterCondition[i], six);
    /* On a bad condition the partial text is freed, and nothing is added or saved. */
    if (rc) {
      free(t.s);
      return rc;
    }
  }
  o.line = t.s;
  push(&objects, &o);
  /* id is optional; when given, it receives the new filter's number. */
  if (id) *id = o.id;
  changed(s);
  return 0;
}

EXPORT DWORD WINAPI FwpmFilterDeleteById0(HANDLE engine, UINT64 id) {
  /* Any handle may delete any filter, whichever session added it. */
  object_t *o = find('f', NULL, id);
  if (!o) return E_FILTER_GONE;
  drop(o);
  changed(engine);
  return 0;
}

/* With as_provider set, this finds any sublayer or filter that names key as its provider;
   otherwise, any filter placed in sublayer key. */
static int referenced(const GUID *key, int as_provider) {
  for (size_t i = 0; i < objects.n; ++i) {
    const object_t *o = &objects.v[i];
    if (as_provider ? (o->kind != 'p' && o->has_provider && IsEqualGUID(&o->provider, key))
                    : (o->kind == 'f' && IsEqualGUID(&o->sublayer, key)))
      return 1;
  }
  return 0;
}

EXPORT DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE engine, const GUID *key) {
  object_t *o = find('s', key, 0);
  if (!o) return E_SUBLAYER_GONE;
  /* Refused while a filter still uses the sublayer, so no filter ever points at a missing one. */
  if (referenced(key, 0)) return E_IN_USE;
  drop(o);
  changed(engine);
  return 0;
}

EXPORT DWORD WINAPI FwpmProviderDeleteByKey0(HANDLE engine, const GUID *key) {
  object_t *o = find('p', key, 0);
  if (!o) return E_PROVIDER_GONE;
  if (referenced(key, 1)) return E_IN_USE;
  drop(o);
  changed(engine);
  return 0;
}

typedef struct {
  size_t next;
} enum_t;

EXPORT DWORD WINAPI FwpmFilterCreateEnumHandle0(HANDLE engine, const FWPM_FILTER_ENUM_TEMPLATE0 *tmpl, HANDLE *e) {
  (void)engine;
  /* Only a NULL template is accepted; the zeroed cursor starts at the first object. */
  if (tmpl || !e) return E_PARAMETER;  /* the client asks for every filter */
  *e = calloc(1, sizeof(enum_t));
  return 0;
}

EXPORT DWORD WINAPI FwpmFilterDestroyEnumHandle0(HANDLE engine, HANDLE e) {
  (void)engine;
  free(e);
  return 0;
}

/* One block per page, as FwpmFreeMemory0 frees it: the pointers, then the
 * filters, then their provider keys. */
EXPORT DWORD WINAPI FwpmFilterEnum0(HANDLE engine, HANDLE e, UINT32 requested, FWPM_FILTER0 ***entries,
                                    UINT32 *returned) {
  enum_t *it = e;
  size_t count = 0, i;
  FWPM_FILTER0 **ptrs, *filters;
  GUID *keys;
  (void)engine;
  /* The first pass counts how many filters this page will hold, within the same bounds as the
     second pass. */
  for (i = it->next; i < objects.n && count < requested; ++i) count += objects.v[i].kind == 'f';
  /* One allocation holds count pointers, then count filters, then count keys, so the single free
     in FwpmFreeMemory0 releases a whole page. The +1 keeps the size nonzero when no filter
     remains, and calloc leaves every unset field zero. */
  ptrs = calloc(1, count * (sizeof *ptrs + sizeof *filters + sizeof *keys) + 1);
  filters = (FWPM_FILTER0 *)(ptrs + count);
  keys = (GUID *)(filters + count);
  count = 0;
  /* it->next indexes the live list and carries over between pages; once it reaches the end, each
     later call returns zero entries. */
  for (; it->next < objects.n && count < requested; ++it->next) {
    const object_t *o = &objects.v[it->next];
    if (o->kind != 'f') continue;
    filters[count].filterId = o->id;
    filters[count].subLayerKey = o->sublayer;
    filters[count].flags = o->persistent ? 1 : 0;
    if (o->has_provider) {
      keys[count] = o->provider;
      /* providerKey points into the same block, so it stays valid until the page is freed. */
      filters[count].providerKey = &keys[count];
    }
    ptrs[count] = &filters[count];
    ++count;
  }
  *entries = ptrs;
  *returned = (UINT32)count;
  return 0;
}

EXPORT void WINAPI FwpmFreeMemory0(void **p) {
  /* Frees the block and clears the caller's pointer; a NULL pointer or an already cleared one is
     ignored. */
  if (p && *p) {
    free(*p);
    *p = NULL;
  }
}
