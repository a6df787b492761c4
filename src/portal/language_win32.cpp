/*
 * Reads the Windows user interface language and compares only its primary language.
 */
#include <windows.h>

#include "portal/portal.h"

namespace portal {

bool systemPrefersChinese() { return (GetUserDefaultUILanguage() & 0x3ff) == LANG_CHINESE; }

}  // namespace portal
