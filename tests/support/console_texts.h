// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The run's fixed console texts as the tests expect them, in their readable
// form (UTF-8): cp932() gives the bytes the program writes.
#pragma once

#include <string>

namespace kestrin::testing::console_text {

inline const std::string complete = "変換終了\n";
inline const std::string cannot_create = "出力ファイルが作成出来ません。\n";
inline const std::string cannot_write = "出力ファイルに書き込めません。\n";
inline const std::string cannot_read = "データーファイルが読み込めません。\n";
inline const std::string not_found = "データーファイルが見つかりません。\n";
inline const std::string address_too_large =
    "指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n";
inline const std::string question =
    "\aすでに同名のファイルが存在します、上書きしますか？［Ｙ／Ｎ］。\n";
inline const std::string declined = "処理を中断します。\n";

}  // namespace kestrin::testing::console_text
