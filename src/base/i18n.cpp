/*
 * Holds the process-wide UI language. The English flag is an atomic that is read without locking,
 * while the language code is a string guarded by a mutex, so reads and writes of it never overlap.
 */
#include "base/i18n.h"

#include <atomic>
#include <mutex>

#include "base/text.h"

namespace base {
namespace {
std::atomic<bool> g_english{false};
std::mutex g_langMu;
std::string g_lang;
}  // namespace

// Relaxed ordering is enough because the flag guards no other data; readers need only its own
// value.
bool englishUI() { return g_english.load(std::memory_order_relaxed); }

void SetEnglish(bool english) { g_english.store(english, std::memory_order_relaxed); }

std::string uiLanguage() {
  std::lock_guard lock(g_langMu);
  return g_lang;
}

void SetUILanguage(std::string_view code) {
  std::lock_guard lock(g_langMu);
  g_lang = TrimSpace(code);
}

}  // namespace base
