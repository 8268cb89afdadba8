// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Windows: the language of the user's interface.
#include <windows.h>

#include "platform/language.h"

namespace kestrin::platform::language {

Language of_user() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::japanese
                                                                    : Language::english;
}

}  // namespace kestrin::platform::language
