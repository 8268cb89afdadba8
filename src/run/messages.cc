// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Every console text, held once as readable text, its English beside it.
// Its code page 932 bytes are derived from it when the program is compiled,
// through the table of the characters the texts use; the console stream
// turns "\n" into the platform's line end.
#include "run/messages.h"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

namespace kestrin::run {

namespace {

// The code page 932 bytes of every non-ASCII character in the texts, in code
// point order within each group. A text holding any other character does not
// compile.
struct Cp932Character {
  // Compared for exact equality with the value that encode() puts together from the UTF-8 units.
  char32_t code_point;
  std::uint16_t bytes;  // lead byte, trail byte
};

// The lookup walks this array from the front and takes the first match, so the order of the
// entries does not affect the result. A character listed in more than one group, as は and む are,
// has to carry the same bytes each time, since a later entry for it is never reached. A new
// character needs only a new entry: the array's size follows from the list.
constexpr Cp932Character cp932_characters[] = {
    {U'→', 0x81A8}, {U'　', 0x8140}, {U'、', 0x8141}, {U'。', 0x8142}, {U'あ', 0x82A0}, {U'い', 0x82A2},
    {U'え', 0x82A6}, {U'か', 0x82A9}, {U'が', 0x82AA}, {U'き', 0x82AB}, {U'ぎ', 0x82AC}, {U'け', 0x82AF},
    {U'さ', 0x82B3}, {U'し', 0x82B5}, {U'す', 0x82B7}, {U'せ', 0x82B9}, {U'だ', 0x82BE}, {U'つ', 0x82C2},
    {U'て', 0x82C4}, {U'で', 0x82C5}, {U'と', 0x82C6}, {U'な', 0x82C8}, {U'に', 0x82C9}, {U'の', 0x82CC},
    {U'は', 0x82CD}, {U'ば', 0x82CE}, {U'へ', 0x82D6}, {U'べ', 0x82D7}, {U'ま', 0x82DC}, {U'み', 0x82DD},
    {U'む', 0x82DE}, {U'め', 0x82DF}, {U'ら', 0x82E7}, {U'り', 0x82E8}, {U'る', 0x82E9}, {U'れ', 0x82EA},
    {U'わ', 0x82ED}, {U'を', 0x82F0}, {U'ん', 0x82F1}, {U'ァ', 0x8340}, {U'ア', 0x8341}, {U'イ', 0x8343},
    {U'ェ', 0x8346}, {U'ォ', 0x8348}, {U'オ', 0x8349}, {U'ク', 0x834E}, {U'グ', 0x834F}, {U'コ', 0x8352},
    {U'サ', 0x8354}, {U'ス', 0x8358}, {U'ズ', 0x8359}, {U'タ', 0x835E}, {U'チ', 0x8360}, {U'ッ', 0x8362},
    {U'テ', 0x8365}, {U'デ', 0x8366}, {U'ト', 0x8367}, {U'ド', 0x8368}, {U'ナ', 0x8369}, {U'バ', 0x836F}, {U'フ', 0x8374},
    {U'プ', 0x8376}, {U'マ', 0x837D}, {U'ム', 0x8380}, {U'ラ', 0x8389}, {U'リ', 0x838A}, {U'ル', 0x838B},
    {U'レ', 0x838C}, {U'ロ', 0x838D}, {U'ン', 0x8393}, {U'ー', 0x815B}, {U'上', 0x8FE3}, {U'下', 0x89BA},
    {U'不', 0x9573}, {U'両', 0x97BC}, {U'中', 0x9286}, {U'了', 0x97B9}, {U'代', 0x91E3}, {U'以', 0x88C8},
    {U'作', 0x8DEC}, {U'例', 0x97E1}, {U'倍', 0x947B}, {U'先', 0x90E6}, {U'入', 0x93FC}, {U'内', 0x93E0},
    {U'処', 0x8F88}, {U'出', 0x8F6F}, {U'別', 0x95CA}, {U'前', 0x914F}, {U'力', 0x97CD}, {U'加', 0x89C1},
    {U'可', 0x89C2}, {U'合', 0x8D87}, {U'同', 0x93AF}, {U'名', 0x96BC}, {U'告', 0x8D90}, {U'在', 0x8DDD},
    {U'埋', 0x9684}, {U'変', 0x95CF}, {U'大', 0x91E5}, {U'始', 0x8E6E}, {U'存', 0x91B6}, {U'定', 0x92E8},
    {U'容', 0x9765}, {U'式', 0x8EAE}, {U'引', 0x88F8}, {U'形', 0x8C60},
    {U'成', 0x90AC}, {U'戻', 0x96DF}, {U'手', 0x8EE8}, {U'指', 0x8E77},
    {U'揃', 0x91B5}, {U'換', 0x8AB7}, {U'数', 0x9094}, {U'断', 0x9266}, {U'更', 0x8D58}, {U'書', 0x8F91},
    {U'末', 0x9696}, {U'来', 0x9788}, {U'演', 0x8989}, {U'無', 0x96B3}, {U'照', 0x8FC6}, {U'理', 0x979D},
    {U'目', 0x96DA}, {U'確', 0x8A6D}, {U'空', 0x8BF3}, {U'端', 0x925B}, {U'算', 0x8E5A}, {U'終', 0x8F49},
    {U'繰', 0x8C4A}, {U'行', 0x8D73}, {U'補', 0x95E2}, {U'見', 0x8CA9}, {U'認', 0x9446}, {U'読', 0x93C7},
    {U'警', 0x8C78}, {U'込', 0x8D9E}, {U'返', 0x95D4}, {U'追', 0x92C7}, {U'開', 0x8A4A}, {U'間', 0x8AD4},
    {U'降', 0x8D7E}, {U'頭', 0x93AA}, {U'（', 0x8169}, {U'）', 0x816A}, {U'／', 0x815E}, {U'１', 0x8250},
    {U'２', 0x8251}, {U'？', 0x8148}, {U'Ｎ', 0x826D}, {U'Ｓ', 0x8272}, {U'Ｙ', 0x8278}, {U'［', 0x816D},
    {U'］', 0x816E},
    // Those of the --quiet, --lang and --sync lines.
    {U'た', 0x82BD}, {U'は', 0x82CD}, {U'む', 0x82DE}, {U'も', 0x82E0}, {U'ジ', 0x8357}, {U'セ', 0x835A},
    {U'メ', 0x8381}, {U'何', 0x89BD}, {U'功', 0x8CF7}, {U'憶', 0x89AF}, {U'日', 0x93FA},
    {U'本', 0x967B}, {U'標', 0x9557}, {U'準', 0x8F80}, {U'置', 0x9275}, {U'英', 0x8970}, {U'装', 0x9195},
    {U'言', 0x8CBE}, {U'記', 0x8B4C}, {U'語', 0x8CEA},
    // The full-width tilde: code page 932 has no other tilde for "8～64".
    {U'～', 0x8160},
    // The --crc lines.
    {U'た', 0x82BD}, {U'ケ', 0x8350}, {U'シ', 0x8356}, {U'ダ', 0x835F}, {U'ヘ', 0x8377}, {U'ュ', 0x8385},
    {U'ョ', 0x8387}, {U'後', 0x8CE3}, {U'時', 0x8E9E}, {U'最', 0x8DC5}, {U'略', 0x97AA}, {U'直', 0x92BC},
    {U'省', 0x8FC8}, {U'４', 0x8253},
};

// A linear search is enough here: encode() calls it during compilation, so its cost falls on the
// build and not on the run.
constexpr std::uint16_t cp932_bytes_of(char32_t code_point) {
  for (const Cp932Character& character : cp932_characters) {
    if (character.code_point == code_point) return character.bytes;
  }
  // This is what stops the build for an unlisted character: a throw reached during constant
  // evaluation is not a constant expression, so the encode() call that led here is rejected by the
  // compiler.
  throw "the character is missing from cp932_characters";
}

// A UTF-8 string literal as a template argument.
template <std::size_t N>
struct Utf8Literal {
  // N counts the terminating NUL, which is copied along. The array has to stay a public member, as
  // a class type can be a template parameter only when all its members are public. Two equal
  // literals then make equal template arguments.
  char8_t units[N];
  // Left non-explicit on purpose of use: held<u8"...", u8"..."> relies on the literal converting
  // by itself, with N deduced from its length.
  consteval Utf8Literal(const char8_t (&text)[N]) {
    // An array member cannot be initialized from another array as a whole, so the units are copied
    // one by one.
    for (std::size_t i = 0; i < N; ++i) units[i] = text[i];
  }
};

// Both forms of one text. A character takes at most as many bytes in code
// page 932 as in UTF-8, so N bytes hold either form.
template <std::size_t N>
struct EncodedText {
  // Both arrays start zeroed, so whatever lies behind the used part is NUL. For u8"変換終了\n" N is
  // 14: the UTF-8 form uses 4 * 3 + 1 = 13 bytes, the code page 932 form 4 * 2 + 1 = 9, and its
  // last five stay zero.
  char utf8[N] = {};
  char cp932[N] = {};
  // Neither size counts the NUL.
  std::size_t utf8_size = 0;
  // Also the write position while encode() fills cp932.
  std::size_t cp932_size = 0;
};

// Copies the UTF-8 form as it is, then decodes the same units one character at a time and appends
// the table's bytes for each. Being consteval, it leaves no conversion to be done at run time, and
// a text that cannot be converted is a build error.
template <std::size_t N>
consteval EncodedText<N> encode(const Utf8Literal<N>& text) {
  EncodedText<N> encoded;
  const std::size_t size = N - 1;  // without the terminating NUL
  // The cast from char8_t to char keeps the bit pattern, also where char is signed and the unit is
  // 0x80 or above.
  for (std::size_t i = 0; i < size; ++i) encoded.utf8[i] = static_cast<char>(text.units[i]);
  encoded.utf8_size = size;
  // The step has no fixed width: each branch moves i past the whole character it has read, so i
  // stands on a lead unit at the top of every pass.
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = text.units[i];
    // ASCII passes through unchanged and needs no table entry; this covers control characters such
    // as "\n" and "\a" too.
    if (lead < 0x80) {
      encoded.cp932[encoded.cp932_size++] = static_cast<char>(lead);
      ++i;
      continue;
    }
    // The lead unit tells how many units the character has: 0xF0 and up four, 0xE0 to 0xEF three,
    // the rest two. Continuation units do not arrive here, since i skips them and a u8 literal is
    // well-formed UTF-8.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Shifting the mask by the length strips the length marker from the lead. For three units it
    // is 0x7F >> 3 = 0x0F, so the 0xE2 that begins → leaves 2.
    char32_t code_point = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      // Each continuation unit adds its low six bits. → is E2 86 92: 2 becomes (2 << 6) | 0x06 =
      // 0x86, then (0x86 << 6) | 0x12 = 0x2192, the code point in the table.
      code_point = (code_point << 6) | (text.units[i + k] & 0x3Fu);
    }
    i += length;
    const std::uint16_t bytes = cp932_bytes_of(code_point);
    // Split by shifting, so the lead byte comes first whatever the byte order of the machine:
    // 0x81A8 is written as 0x81, then 0xA8. Two bytes are written for every table entry, so a
    // character with a one-byte code would need a case of its own.
    encoded.cp932[encoded.cp932_size++] = static_cast<char>(bytes >> 8);
    encoded.cp932[encoded.cp932_size++] = static_cast<char>(bytes & 0xFF);
  }
  return encoded;
}

// One object with static storage for each distinct text. The pointers that held() hands out lead
// into it and so stay valid for the whole run. Texts that are spelled alike, such as the two "\a"
// of the bell, share one object.
template <Utf8Literal text>
inline constexpr auto encoded_text = encode(text);

// Testing each unit is enough, because every unit of a non-ASCII character in UTF-8 is 0x80 or
// above. The terminating NUL is tested as well and passes.
template <std::size_t N>
consteval bool is_ascii(const Utf8Literal<N>& text) {
  for (const char8_t unit : text.units) {
    if (unit >= 0x80) return false;
  }
  return true;
}

// A Japanese text and its English. The English is ASCII, which every
// terminal shows, whatever its character set.
template <Utf8Literal japanese, Utf8Literal english>
constexpr ConsoleText held() {
  // For ASCII both encoded forms are the same bytes, which is why a single form of the English is
  // handed on below.
  static_assert(is_ascii(english), "an English text is ASCII");
  // These have to be references: copies would be locals, and the pointers returned would outlive
  // them.
  const auto& encoded = encoded_text<japanese>;
  const auto& english_text = encoded_text<english>;
  // Filled by position: code page 932, UTF-8, English. The sizes are passed along because the
  // arrays are as long as the UTF-8 literal, not as the text they hold.
  return {{encoded.cp932, encoded.cp932_size},
          {encoded.utf8, encoded.utf8_size},
          {english_text.utf8, english_text.utf8_size}};
}

// Rows are found by id, so message_table need not follow the order of the enumerators.
struct MessageText {
  Message id;
  ConsoleText text;
};

// One entry a text: the Japanese, then its English.
constexpr MessageText message_table[] = {
    {Message::data_file_not_found,
     held<u8"データーファイルが見つかりません。\n", u8"Data file not found.\n">()},
    {Message::start_address_too_large,
     held<u8"指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n",
          u8"Start address too large; choose another S format.\n">()},
    {Message::cannot_create_output,
     held<u8"出力ファイルが作成出来ません。\n", u8"Cannot create the output file.\n">()},
    {Message::conversion_complete, held<u8"変換終了\n", u8"Conversion complete.\n">()},
    {Message::cannot_write_output,
     held<u8"出力ファイルに書き込めません。\n", u8"Cannot write the output file.\n">()},
    {Message::cannot_read_data,
     held<u8"データーファイルが読み込めません。\n", u8"Cannot read the data file.\n">()},
    {Message::bell, held<u8"\a", u8"\a">()},
    {Message::overwrite_question,
     held<u8"すでに同名のファイルが存在します、上書きしますか？［Ｙ／Ｎ］。\n",
          u8"A file of that name exists. Overwrite it? [Y/N]\n">()},
    {Message::overwrite_declined, held<u8"処理を中断します。\n", u8"Stopped.\n">()},
};

// Line 3 holds one ideographic space between its two words. The English
// lines keep the options' columns.
constexpr std::array<ConsoleText, 10> usage_table = {
    held<u8"バイナリデータ→Ｓファイル変換プログラム kestrin v0.1\n",
         u8"Binary to S-record converter kestrin v0.1\n">(),
    held<u8"バイナリデータを指定アドレス空間のＳファイルデータに変換していきます\n",
         u8"Converts binary data into S-records at the given address\n">(),
    held<u8"kestrin 入力フアイル　出力フアイル  /opt\n", u8"kestrin infile outfile  /opt\n">(),
    held<u8"       /ROM=Start    ..... 開始アドレス\n",
         u8"       /ROM=Start    ..... start address (hex)\n">(),
    held<u8"       /Sn    n=[1],2,3... Ｓフオーマット指定\n",
         u8"       /Sn    n=[1],2,3... S record type\n">(),
    held<u8"       /Ln    n=[16] 8～64 .... １ラインのデータサイズ指定\n",
         u8"       /Ln    n=[16] 8-64 .... data bytes per line\n">(),
    held<u8"       /C     ............ チェックサム演算を１から２の補数へ変更\n",
         u8"       /C     ............ two's complement checksum instead of one's\n">(),
    held<u8"       /O     ............ オーバーライト確認をしない\n",
         u8"       /O     ............ overwrite without asking\n">(),
    held<u8"例）kestrin INfile.bin OUTfile.mot /ROM=200000 /S3 /L32\n",
         u8"e.g. kestrin INfile.bin OUTfile.mot /ROM=200000 /S3 /L32\n">(),
    held<u8"バイナリファイルの先頭からをＳ[type3]フアイルの空間200000上に変換\n",
         u8"puts the binary file from its first byte into S3 records from 200000\n">(),
};


// One line for each long option, shown by --help after the usage text.
constexpr LongOptionLine long_option_table[] = {
    {"--crlf",
     held<u8"       --crlf ............ 行末をCR LFにする\n",
          u8"       --crlf ............ end every line in CR LF\n">()},
    {"--length",
     held<u8"       --length=N ........ １ラインのデータサイズ指定 1～252 (/Lの代わり)\n",
          u8"       --length=N ........ data bytes per record, 1-252 (in place of /L)\n">()},
    {"--align",
     held<u8"       --align ........... ２レコード目からの開始アドレスをデータサイズの倍数に揃える\n",
          u8"       --align ........... records from the second on start at multiples of the length\n">()},
    {"--pad",
     held<u8"       --pad=N ........... データの両端をNの倍数のアドレスまで埋める N=2～65536\n",
          u8"       --pad=N ........... fill the data out to addresses that are multiples of N, N=2-65536\n">()},
    {"--fill",
     held<u8"       --fill=HH ......... --padと--fill-rangeで埋めるデータ HH=[FF]\n",
          u8"       --fill=HH ......... the byte --pad and --fill-range fill with, HH=[FF]\n">()},
    {"--count",
     held<u8"       --count ........... データレコード数のS5/S6レコードを出力\n",
          u8"       --count ........... an S5/S6 record with the number of data records\n">()},
    {"--header",
     held<u8"       --header=TEXT ..... S0レコードの内容を指定\n",
          u8"       --header=TEXT ..... the text of the S0 record\n">()},
    {"--no-header",
     held<u8"       --no-header ....... S0レコードを出力しない\n",
          u8"       --no-header ....... no S0 record\n">()},
    {"--verify",
     held<u8"       --verify .......... 出力ファイルを読み戻して入力と照合する\n",
          u8"       --verify .......... read the output back and compare it with the input\n">()},
    {"--strict",
     held<u8"       --strict .......... 警告があれば処理を中断する\n",
          u8"       --strict .......... stop at any warning about the command line\n">()},
    {"--elf",
     held<u8"       --elf ............. 入力ファイルをELFファイルとして読む（アドレスはELFから、/ROM=は不可）\n",
          u8"       --elf ............. read the input as an ELF file: its addresses and entry, no /ROM=\n">()},
    {"--add",
     held<u8"       --add=FILE@ADDR ... バイナリファイルFILEをアドレスADDRに追加（繰り返し可）\n",
          u8"       --add=FILE@ADDR ... add the binary FILE at address ADDR (hex; repeatable)\n">()},
    {"--add-elf",
     held<u8"       --add-elf=FILE .... ELFファイルFILEのデータを追加（繰り返し可）\n",
          u8"       --add-elf=FILE .... add the data of the ELF file FILE (repeatable)\n">()},
    {"--fill-range",
     held<u8"       --fill-range=S-E .. SからEの手前までデータの無いアドレスを埋める（繰り返し可）\n",
          u8"       --fill-range=S-E .. fill every address from S up to E (hex, E excluded) that holds no data\n">()},
    {"--crop",
     held<u8"       --crop=S-E ........ SからEの手前までのデータだけを出力\n",
          u8"       --crop=S-E ........ write only the data from S up to E (hex, E excluded)\n">()},
    {"--crc",
     held<u8"       --crc=KIND@ADDR[,START-END] START～END(省略時はデータの先頭～ADDR)のCRCをADDRに書き込む\n",
          u8"       --crc=KIND@ADDR[,START-END] write at ADDR the CRC of START-END (default: from the data's start to ADDR)\n">()},
    {"--crc",
     held<u8"           KIND=crc32-le/-be, crc32-mpeg2-le/-be, stm32-le/-be, crc16-xmodem-le/-be, crc16-ibm3740-le/-be, crc16-arc-le/-be\n",
          u8"           KIND=crc32-le/-be, crc32-mpeg2-le/-be, stm32-le/-be, crc16-xmodem-le/-be, crc16-ibm3740-le/-be, crc16-arc-le/-be\n">()},
    {"--crc",
     held<u8"           ADDR=end, END=end: データの直後\n",
          u8"           ADDR=end, END=end: right behind the data\n">()},
    {"--crc",
     held<u8"           例）--fill-range=8000000-8080000 --crc=crc32-le@807FFFC (FFで埋めたフラッシュの最後の４バイト)\n",
          u8"           e.g. --fill-range=8000000-8080000 --crc=crc32-le@807FFFC (the last 4 bytes of a flash filled with FF)\n">()},
    {"--crc",
     held<u8"           例）/ROM=8000100 --crc=crc32-le@8000000,8000100-end (アプリケーションの前のヘッダ)\n",
          u8"           e.g. /ROM=8000100 --crc=crc32-le@8000000,8000100-end (a header in front of the application)\n">()},
    {"--ihex",
     held<u8"       --ihex ............ Ｓレコードの代わりにインテルHEX形式で出力 (--length=1～255)\n",
          u8"       --ihex ............ Intel HEX records instead of S-records (--length=1-255)\n">()},
    {"--",
     held<u8"       -- ................ 以降の引数はすべてファイル名\n",
          u8"       -- ................ every argument behind it is a file name\n">()},
    {"--quiet",
     held<u8"       --quiet ........... 成功したときは標準出力に何も出力しない\n",
          u8"       --quiet ........... nothing on standard output when the run succeeds\n">()},
    {"--lang",
     held<u8"       --lang=en|ja ...... メッセージの言語を指定 (en 英語、ja 日本語)\n",
          u8"       --lang=en|ja ...... the messages in English or in Japanese\n">()},
    {"--sync",
     held<u8"       --sync ............ 終了前に出力ファイルの内容と名前を記憶装置に書き込む\n",
          u8"       --sync ............ the output's data and name on disk before the end\n">()},
};

}  // namespace

// Takes the first row with this id. The compiler does not check that each Message has a row, so a
// new enumerator needs one added to message_table.
ConsoleText message_text(Message id) {
  for (const MessageText& entry : message_table) {
    if (entry.id == id) return entry.text;
  }
  // An id without a row gives a value-initialized ConsoleText rather than an error.
  return {};
}

// The span looks into a constant with static storage, so callers may keep it. The array's size is
// written out: a further line needs the 10 raised, and the header's comment with it.
std::span<const ConsoleText> usage_lines() { return usage_table; }

// Rows come in display order, and an option may have several: "--crc" has five in a row. A search
// by option has to go on past the first match to get its whole help.
std::span<const LongOptionLine> long_option_lines() { return long_option_table; }

// 0x200000 gives "Start=00200000" and the line end; zeros pad to eight digits, the most a 32-bit
// value can need.
std::string start_line(std::uint32_t start_address) {
  // The line takes 6 + 8 + 1 = 15 characters and a NUL, so it is not cut and the size below is the
  // full length.
  char line[32];
  const int size = std::snprintf(line, sizeof line, "Start=%08" PRIX32 "\n",
                                 start_address);
  return std::string(line, static_cast<std::size_t>(size));
}

// KESTRIN_VERSION has to expand to a string literal, since the three pieces are joined by the
// compiler. The first usage line spells out its version itself and does not follow this macro.
std::string version_line() { return "kestrin " KESTRIN_VERSION "\n"; }

}  // namespace kestrin::run
