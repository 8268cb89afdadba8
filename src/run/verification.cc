// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/verification.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "image/image.h"
#include "platform/mapping.h"
#include "platform/read_back.h"
#include "platform/test_hooks.h"
#include "ihex/decoder.h"
#include "ihex/records.h"
#include "srec/decoder.h"
#include "srec/encoder.h"

namespace kestrin::run {

namespace {

namespace read_back = platform::read_back;

// Data bytes of the input read at a time for the comparison.
constexpr std::size_t data_block = std::size_t{1} << 20;
// The data records are read back by several threads, each a range of at
// least this many output bytes.
constexpr std::uint64_t smallest_range = std::uint64_t{4} << 20;
// Upper bound however many cores there are: verify_records takes the smaller of this and
// usable_cores(), and fewer still where the text is short.
constexpr unsigned most_threads = 8;

// Maps the decoder's verdict on one S-record line to the finding that is reported. The return
// behind the switch covers a value outside the enumerators.
VerifyProblem problem_of(srec::DecodeError error) {
  switch (error) {
    case srec::DecodeError::none: return VerifyProblem::none;
    case srec::DecodeError::not_a_record: return VerifyProblem::not_a_record;
    case srec::DecodeError::bad_type: return VerifyProblem::record_type;
    case srec::DecodeError::bad_digit: return VerifyProblem::bad_digit;
    case srec::DecodeError::bad_count: return VerifyProblem::bad_count;
    case srec::DecodeError::bad_checksum: return VerifyProblem::bad_checksum;
  }
  return VerifyProblem::not_a_record;
}

// The data of a raw input, read a block at a time.
class ExpectedInput final : public ExpectedBytes {
 public:
  // The stream is borrowed and has to stay open as long as this object reads from it.
  // `input_offset` is where the input's first byte lies in that stream; all other offsets here
  // count from the first byte of the padded data.
  ExpectedInput(std::FILE* input, std::uint64_t input_offset, std::uint64_t input_size,
                std::uint32_t data_start, std::uint64_t lead_fill, std::uint64_t data_size,
                std::uint8_t fill)
      : input_(input),
        input_offset_(input_offset),
        input_size_(input_size),
        data_start_(data_start),
        lead_fill_(lead_fill),
        data_size_(data_size),
        fill_(fill),
        buffer_(new std::uint8_t[data_block]) {}

  // Every record's data follows from the first address on.
  std::optional<std::uint64_t> offset_of(std::uint32_t address, std::size_t) const override {
    // The subtraction wraps modulo 2^32, so an address below data_start_ is not refused here but
    // becomes a large offset: with data_start_ 0x1000, address 0x0FFF gives 0xFFFFFFFF. Such an
    // offset then fails the comparison with the offset due, or get() returns null for it.
    return static_cast<std::uint32_t>(address - data_start_);
  }

  // Returns a pointer into the buffer, good until the next call that loads another window. Null
  // means that the bytes asked for reach past the data. `size` has to fit in data_block; a
  // record's data, at most 255 bytes, does.
  const std::uint8_t* get(std::uint64_t offset, std::size_t size) override {
    // Compared by subtraction, so that a large offset cannot wrap the sum past the test.
    if (offset > data_size_ || size > data_size_ - offset) return nullptr;
    // The new window begins at the requested offset, so a record that straddles the old window's
    // end is loaded whole: with [0, 1048576) loaded, 16 bytes at 1048570 reload from 1048570.
    // Records read in address order thus cost about one read per data_block.
    if (offset < begin_ || offset + size > end_) load(offset);
    return buffer_.get() + (offset - begin_);
  }

 private:
  void load(std::uint64_t offset) {
    const std::uint64_t end = std::min<std::uint64_t>(data_size_, offset + data_block);
    std::uint8_t* out = buffer_.get();
    // The fill bytes of --pad, laid out as the encoder lays them out.
    const srec::PaddedData padded{data_start_, lead_fill_, input_size_,
                                  data_size_ - lead_fill_ - input_size_};
    // Writes the fill bytes that fall into this window and returns which part of it, as offsets in
    // the padded data, is left for the input. With 4 bytes of lead fill and a window from 0, the
    // input part begins at 4: it goes to out + 4 and is read from the input's own byte 0.
    const auto [input_begin, input_end] = srec::fill_padding(
        padded, fill_, offset, {out, static_cast<std::size_t>(end - offset)});
    // A window that lies wholly in the padding needs no read.
    if (input_end > input_begin) {
      const std::size_t size = static_cast<std::size_t>(input_end - input_begin);
      int error = 0;
      const std::optional<std::size_t> got =
          read_back::read_at(input_, out + (input_begin - offset), size,
                             input_offset_ + (input_begin - lead_fill_), error);
      // Thrown rather than returned, because get() already uses null for data that ends too soon;
      // the callers turn this into a read failure of the input, not a finding about the output.
      if (!got) throw InputReadFailure{error};
      // An input that has shrunk since it was read: what is missing differs.
      if (*got < size) std::memset(out + (input_begin - offset) + *got, ~fill_, size - *got);
    }
    begin_ = offset;
    end_ = end;
  }

  std::FILE* const input_;
  const std::uint64_t input_offset_, input_size_;
  const std::uint32_t data_start_;
  const std::uint64_t lead_fill_, data_size_;
  const std::uint8_t fill_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  // The loaded window [begin_, end_) in offsets of the padded data. It starts out empty, so the
  // first get() loads.
  std::uint64_t begin_ = 0, end_ = 0;
};

// The data of an image: its runs one behind the other.
class ExpectedImage final : public ExpectedBytes {
 public:
  // Keeps references to the image and the files, so both have to outlive this object; the runs are
  // copied out.
  ExpectedImage(const image::Image& image, std::span<image::RandomAccess* const> files)
      : image_(image),
        files_(files),
        runs_(image.runs()),
        data_size_(image.size()),
        buffer_(new std::uint8_t[data_block]) {
    // Running sums place each run in the joined data: runs [0x100, 0x110) and [0x200, 0x208) get
    // offsets 0 and 16. Both lookups below search by halving, so they need the runs in ascending
    // address order.
    std::uint64_t offset = 0;
    for (const image::Run& run : runs_) {
      run_offsets_.push_back(offset);
      offset += run.end - run.begin;
    }
  }

  // Finds the last run that begins at or before the address, the only one that can hold it. With
  // runs [0x100, 0x110) and [0x200, 0x208), address 0x204 lies 4 bytes into the second and gives
  // 16 + 4 = 20; address 0x150 falls in the gap and gives nothing.
  std::optional<std::uint64_t> offset_of(std::uint32_t address, std::size_t size) const override {
    const auto run =
        std::upper_bound(runs_.begin(), runs_.end(), address,
                         [](std::uint64_t at, const image::Run& r) { return at < r.begin; });
    if (run == runs_.begin()) return std::nullopt;
    const image::Run& found = *(run - 1);
    // Added in 64 bits, since a record at the top of the address space would wrap in 32. A record
    // has to lie within a single run, so one that reaches over the run's end has no offset.
    if (address + std::uint64_t{size} > found.end) return std::nullopt;
    return run_offsets_[static_cast<std::size_t>(run - 1 - runs_.begin())] +
           (address - found.begin);
  }

  const std::uint8_t* get(std::uint64_t offset, std::size_t size) override {
    if (offset > data_size_ || size > data_size_ - offset) return nullptr;
    if (offset < begin_ || offset + size > end_) load(offset);
    return buffer_.get() + (offset - begin_);
  }

 private:
  // Fills the window from as many runs as it spans. This relies on image.size() being the sum of
  // the run lengths, since only `end` stops the loop from stepping past the last run.
  void load(std::uint64_t offset) {
    const std::uint64_t end = std::min<std::uint64_t>(data_size_, offset + data_block);
    // The run that holds `offset`, then those behind it.
    std::size_t run = static_cast<std::size_t>(
        std::upper_bound(run_offsets_.begin(), run_offsets_.end(), offset) - run_offsets_.begin() -
        1);
    // in_run is above zero for the first run at most; later runs are entered at their beginning.
    // With runs [0x100, 0x110) and [0x200, 0x208), a load from offset 10 reads 6 bytes at 0x10A,
    // then 8 bytes at 0x200.
    for (std::uint64_t at = offset; at < end; ++run) {
      const std::uint64_t in_run = at - run_offsets_[run];
      const std::uint64_t size = std::min(end - at, runs_[run].end - runs_[run].begin - in_run);
      if (const auto failure =
              image::read_bytes(image_, files_, runs_[run].begin + in_run,
                                {buffer_.get() + (at - offset), static_cast<std::size_t>(size)})) {
        // The system's code is left at 0; the file number tells the caller which input failed.
        throw InputReadFailure{0, failure->file};
      }
      at += size;
    }
    begin_ = offset;
    end_ = end;
  }

  const image::Image& image_;
  std::span<image::RandomAccess* const> files_;
  const std::vector<image::Run> runs_;
  std::vector<std::uint64_t> run_offsets_;
  const std::uint64_t data_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t begin_ = 0, end_ = 0;
};

// The line of `text` that begins at `begin`, without its line end; false
// when it has none.
bool line_at(std::string_view text, std::size_t begin, bool crlf, std::string_view& line) {
  // The search is for the line feed alone. Where the format has no carriage returns, a stray one
  // stays in the line for the decoder to judge.
  const std::size_t end = text.find('\n', begin);
  if (end == std::string_view::npos) return false;
  std::size_t length = end - begin;
  if (crlf) {
    // The test for length 0 comes first: an empty line at the start of the text has no character
    // in front of its line feed to look at.
    if (length == 0 || text[end - 1] != '\r') return false;
    --length;
  }
  line = text.substr(begin, length);
  return true;
}

// The count of the line at `line`, or -1 where its digits are none.
int count_of(std::string_view line) {
  // Characters 0 and 1 are the letter and the type, 2 and 3 the count, so shorter text has no
  // count. Only upper-case digits are taken: "13" gives 19, "1a" gives -1.
  if (line.size() < 4) return -1;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  const int high = digit(line[2]);
  const int low = digit(line[3]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The length of the record at the start of `text` without its line end: as
// its count says; a line whose count is no number up to its line feed, for
// the decoder to judge.
std::size_t record_length_at(std::string_view text, bool crlf) {
  const int count = count_of(text);
  // The count covers every byte behind it, each two characters, and the four characters up to it
  // are added: a count of 19 makes 4 + 38 = 42 characters. This spares a search for the line feed;
  // the caller has to check that the line really ends there.
  if (count >= 0) return 4 + 2 * static_cast<std::size_t>(count);
  const std::size_t feed = text.find('\n');
  // Without a line feed the whole text is returned as the length, so that adding the line end
  // makes the caller's bounds check fail.
  if (feed == std::string_view::npos) return text.size();
  return feed - (crlf && feed > 0 ? 1 : 0);
}

// The closing record of `type` that ends where `end` does, within `tail`
// (the text from `tail_begin`), holding `address`: `begin` set where it
// starts. `record` keeps what was decoded.
VerifyFinding check_closing_record(std::string_view tail, std::uint64_t tail_begin,
                                   std::uint64_t data_begin, const srec::RecordFormat& format,
                                   char type, std::uint32_t address, VerifyProblem wrong,
                                   std::uint64_t end, std::uint64_t& begin,
                                   srec::DecodedRecord& record) {
  // The closing records are read from the back, so the line feed in front of `end` is this
  // record's own and has to be there before its beginning can be looked for.
  if (end <= tail_begin || tail[static_cast<std::size_t>(end - tail_begin - 1)] != '\n') {
    return {VerifyProblem::line_end, end};
  }
  // Starts two characters before `end` to step over the record's own line feed; the one found ends
  // the line before. A lone line feed leaves nothing to search.
  const std::size_t previous =
      end - tail_begin >= 2 ? tail.rfind('\n', static_cast<std::size_t>(end - tail_begin - 2))
                            : std::string_view::npos;
  // No earlier line feed, although the tail begins in the middle of the data: the line is longer
  // than the tail, so its beginning is unknown. Where the tail begins at data_begin, the line
  // simply starts there.
  if (previous == std::string_view::npos && tail_begin > data_begin) {
    return {VerifyProblem::line_end, end};
  }
  // With a 64-character tail from 1000 that ends in "S9030000FC" and a line feed, the previous
  // line feed is at index 52, so the record begins at 1053.
  begin = previous == std::string_view::npos ? tail_begin : tail_begin + previous + 1;
  std::string_view line;
  if (!line_at(tail, static_cast<std::size_t>(begin - tail_begin), format.crlf, line)) {
    return {VerifyProblem::line_end, begin};
  }
  std::uint8_t data[256];
  const srec::DecodeError error = srec::decode_record(line, format.twos_complement, record, data);
  if (error != srec::DecodeError::none) return {problem_of(error), begin};
  // The type is judged before the address, and `record` is filled by then: check_closing looks at
  // the type found to tell a count record of the other size from any other record.
  if (record.type != type || record.data_size != 0) return {VerifyProblem::record_type, begin};
  if (record.address != address) return {wrong, begin};
  return {};
}

}  // namespace

// Returns up to `size` characters at `at`, fewer at the end of the text and none past it. The view
// points into the mapping or into `buffer`, so in the second case the next read with the same
// buffer invalidates it.
std::string_view OutputText::read(std::uint64_t at, std::size_t size, std::string& buffer) const {
  if (at >= size_) return {};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - at));
  if (mapped_) return whole_.substr(static_cast<std::size_t>(at), want);
  buffer.resize(want);
  int error = 0;
  const std::optional<std::size_t> got = read_back::read_at(file_, buffer.data(), want, at, error);
  if (!got) throw OutputReadFailure{error};
  // The file may hold less than its size said when it was taken; callers have to treat a short
  // view as missing text.
  return std::string_view(buffer).substr(0, *got);
}

std::unique_ptr<ExpectedBytes> expected_input(std::FILE* input, std::uint64_t input_offset,
                                              std::uint64_t input_size, const Settings& settings) {
  const srec::RecordFormat& format = settings.format;
  const std::uint32_t data_start = srec::padded_start(format, settings.start_address);
  const std::uint64_t data_size = srec::padded_size(format, settings.start_address, input_size);
  // An empty input has no padding in front either, as in the encoder. Otherwise, when
  // padded_start() moves a start address of 0x1003 to 0x1000, 3 fill bytes come first.
  const std::uint64_t lead_fill = input_size ? settings.start_address - data_start : 0;
  return std::make_unique<ExpectedInput>(input, input_offset, input_size, data_start, lead_fill,
                                         data_size, format.fill);
}

std::unique_ptr<ExpectedBytes> expected_image(const image::Image& image,
                                              std::span<image::RandomAccess* const> files) {
  return std::make_unique<ExpectedImage>(image, files);
}

VerifyFinding check_header(const OutputText& text, const srec::RecordFormat& format,
                           const srec::HeaderField& header, std::uint64_t& data_begin) {
  // Without a header record the data begins with the text itself, and a header that is there after
  // all is found later as a record of the wrong type.
  data_begin = 0;
  if (!header.present) return {};
  std::string buffer;
  // One record's longest length is enough: if no line feed turns up within it, the first line is
  // no record that could have been written.
  const std::string_view start = text.read(0, srec::max_record_chars, buffer);
  std::string_view line;
  if (!line_at(start, 0, format.crlf, line)) return {VerifyProblem::line_end, 0};
  std::uint8_t data[256];
  srec::DecodedRecord record;
  const srec::DecodeError error = srec::decode_record(line, format.twos_complement, record, data);
  if (error != srec::DecodeError::none) return {problem_of(error), 0};
  // The sizes are compared before the bytes, so memcmp reads no more than the record holds.
  if (record.type != '0' || record.address != 0 || record.data_size != header.size ||
      std::memcmp(record.data, header.bytes.data(), header.size) != 0) {
    return {VerifyProblem::header, 0};
  }
  // `line` comes without its line end, so that is added back: a header of 20 characters with CR
  // and LF puts the data at 22.
  data_begin = line.size() + (format.crlf ? 2 : 1);
  return {};
}

// Works backwards from the end of the text: first the termination record, then the count record if
// the format has one. data_end moves to the beginning of each record that passes and so ends up
// behind the last data record.
VerifyFinding check_closing(const OutputText& text, const srec::RecordFormat& format,
                            std::uint32_t termination, std::uint64_t records,
                            std::uint64_t data_begin, std::uint64_t& data_end) {
  data_end = text.size();
  // The last line or two.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(text.size() - data_begin, 64));
  // The tail holds both closing records at their longest: 16 characters for S7 and 14 for S6, with
  // CR and LF. It begins no earlier than data_begin, so the header record cannot be taken for a
  // closing one.
  const std::uint64_t tail_begin = text.size() - tail_size;
  std::string buffer;
  const std::string_view tail = text.read(tail_begin, tail_size, buffer);
  if (tail.size() < tail_size) return {VerifyProblem::line_end, tail_begin + tail.size()};
  // The record holds only the low address bytes: with 2 of them, 0x12345 is written as 0x2345.
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t in_field =
      format.address_bytes == 4
          ? termination
          : termination & ((std::uint32_t{1} << (8 * format.address_bytes)) - 1);
  srec::DecodedRecord record;
  std::uint64_t begin = 0;
  // Address sizes of 2, 3 and 4 bytes end with types 9, 8 and 7.
  VerifyFinding finding = check_closing_record(
      tail, tail_begin, data_begin, format, static_cast<char>('0' + 11 - format.address_bytes),
      in_field, VerifyProblem::termination, data_end, begin, record);
  if (finding.problem != VerifyProblem::none) return finding;
  data_end = begin;
  // A count record carries the number of data records in its address field: S5 up to 0xFFFF, S6
  // above that.
  if (format.count) {
    finding = check_closing_record(
        tail, tail_begin, data_begin, format, records > 0xFFFF ? '6' : '5',
        static_cast<std::uint32_t>(records), VerifyProblem::count, data_end, begin, record);
    // A count record of the other size is a wrong count, not a wrong type.
    if (finding.problem == VerifyProblem::record_type &&
        (record.type == '5' || record.type == '6')) {
      finding.problem = VerifyProblem::count;
    }
    if (finding.problem != VerifyProblem::none) return finding;
    data_end = begin;
  }
  if (data_end < data_begin) return {VerifyProblem::record_type, data_begin};
  return {};
}

// Checks the lines that begin in [begin, end); the last of them may run past `end`. Neighbouring
// ranges therefore share no line and skip none: with lines at 0, 44 and 88, range [0, 50) takes
// the first two, and [50, 100) finds the line feed at 87 and starts at 88.
RangeResult check_range(const OutputText& text, std::uint64_t data_end, std::uint64_t begin,
                        std::uint64_t end, bool at_line_start, const srec::RecordFormat& format,
                        ExpectedBytes& expected) {
  RangeResult result;
  end = std::min(end, data_end);
  std::string buffer;
  std::uint64_t at = begin;
  if (!at_line_start) {
    // The range begins on the line that follows the first line feed at or
    // after begin - 1.
    at = begin - 1;
    for (;;) {
      // No line begins in this range. `any` stays false, and join_ranges passes over the result.
      if (at >= end) return result;
      const std::string_view view = text.read(at, text.block(), buffer);
      if (view.empty()) return result;
      const std::size_t feed = view.find('\n');
      if (feed != std::string_view::npos) {
        at += feed + 1;
        break;
      }
      at += view.size();
    }
  }
  // Address sizes of 2, 3 and 4 bytes have data record types 1, 2 and 3.
  const char data_type = static_cast<char>('0' + format.address_bytes - 1);
  const std::size_t line_end_chars = format.crlf ? 2 : 1;
  std::uint8_t data[256];
  std::string_view view;
  std::uint64_t view_begin = at;
  std::uint64_t next_offset = 0;
  while (at < end) {
    // Room for the longest line, unless the text ends sooner.
    if (at - view_begin + srec::max_record_chars >= view.size() &&
        view_begin + view.size() < data_end) {
      // Reads again from the start of the current line, so a line cut off by the old view comes
      // whole. The view stops at data_end: a data record whose count reaches into the closing
      // records is found as a missing line end.
      view = text.read(at, std::min<std::uint64_t>(text.block(), data_end - at), buffer);
      view_begin = at;
    }
    const std::string_view rest = view.substr(static_cast<std::size_t>(at - view_begin));
    const std::size_t length = record_length_at(rest, format.crlf);
    const std::size_t line_size = length + line_end_chars;
    // The length came from the record's own count, which may be wrong. It is held against the text
    // at hand before anything is indexed by it, and the line end has to sit exactly where the
    // count puts it.
    if (line_size > rest.size() || rest[line_size - 1] != '\n' ||
        (format.crlf && rest[length] != '\r')) {
      result.finding = {VerifyProblem::line_end, at};
      return result;
    }
    srec::DecodedRecord record;
    const srec::DecodeError error =
        srec::decode_record(rest.substr(0, length), format.twos_complement, record, data);
    const auto fail = [&](VerifyProblem problem) {
      result.finding = {problem, at};
      return result;
    };
    if (error != srec::DecodeError::none) return fail(problem_of(error));
    // A data record without data is refused too: it would take no place in the data, and the
    // comparison below would pass it.
    if (record.type != data_type || record.data_size == 0) return fail(VerifyProblem::record_type);
    const std::optional<std::uint64_t> placed =
        expected.offset_of(record.address, record.data_size);
    if (!placed) return fail(VerifyProblem::address);
    // The first record has no predecessor in this range to follow on from. Its offset is kept, and
    // join_ranges compares it with the end of the range before.
    if (!result.any) {
      result.any = true;
      result.first_line = at;
      result.first_offset = *placed;
    } else if (*placed != next_offset) {
      return fail(VerifyProblem::address);
    }
    const std::uint8_t* wanted = expected.get(*placed, record.data_size);
    // Null means that the record lies beyond the expected data, which counts as differing data.
    if (!wanted || std::memcmp(wanted, record.data, record.data_size) != 0) {
      return fail(VerifyProblem::data);
    }
    next_offset = *placed + record.data_size;
    result.end_offset = next_offset;
    ++result.records;
    at += line_size;
  }
  return result;
}

// Puts the ranges together in file order, so the problem reported is the first one in the text,
// whichever thread finished first. The first range with records has to start at offset 0, and each
// later one where the previous one ended.
VerifyFinding join_ranges(std::span<const RangeResult> ranges, const srec::RecordFormat& format,
                          const ExpectedRecords& expected, std::uint64_t data_end) {
  std::uint64_t next = 0;
  std::uint64_t records = 0;
  for (const RangeResult& range : ranges) {
    // A gap in front of the range comes before what the range found.
    if (range.any && range.first_offset != next) return {VerifyProblem::address, range.first_line};
    if (range.finding.problem != VerifyProblem::none) return range.finding;
    if (!range.any) continue;
    next = range.end_offset;
    records += range.records;
  }
  // No gap was found, so what is missing is at the end, and the place reported is where the data
  // records stop.
  if (next != expected.data_size) return {VerifyProblem::data_missing, data_end};
  // check_closing has compared the count record with the expected number; this compares the
  // records actually read with it. Without a count record the number is not checked, and the same
  // data cut into other record lengths passes.
  if (format.count && records != expected.records) return {VerifyProblem::count, data_end};
  return {};
}

// The order is fixed: the header check yields data_begin, which the closing check needs, and that
// yields data_end, which bounds the ranges. `finding` is set for a problem in the text; a failed
// read leaves it empty and is told by the outcome alone.
Outcome check_output(OutputText& text, const srec::RecordFormat& format,
                     const srec::HeaderField& header, const ExpectedRecords& expected,
                     unsigned ranges, VerifyFinding& finding) {
  const auto found = [&](const VerifyFinding& problem) {
    finding = problem;
    return problem.problem == VerifyProblem::none ? Outcome::complete() : Outcome::verify_failed();
  };
  finding = {};
  std::uint64_t data_begin = 0;
  std::uint64_t data_end = 0;
  try {
    if (const VerifyFinding f = check_header(text, format, header, data_begin);
        f.problem != VerifyProblem::none) {
      return found(f);
    }
    if (const VerifyFinding f = check_closing(text, format, expected.termination, expected.records,
                                              data_begin, data_end);
        f.problem != VerifyProblem::none) {
      return found(f);
    }
  } catch (const OutputReadFailure& failure) {
    return Outcome::write_failed(platform::system_error::Code{failure.error});
  }

  // The data records, in ranges read on threads of their own.
  struct Range {
    // An exception that leaves a thread's function ends the process, so read_range stores what it
    // caught here, for the calling thread to report after the join.
    RangeResult result;
    std::optional<OutputReadFailure> output_failure;
    std::optional<InputReadFailure> input_failure;
    bool short_of_memory = false;
  };
  ranges = std::max(1u, ranges);
  const std::uint64_t region = data_end - data_begin;
  // Sized before the threads start: the elements must not move while each thread writes to its
  // own.
  std::vector<Range> results(ranges);
  const auto read_range = [&](unsigned index) {
    // A range's end is computed just as the next one's beginning, so rounding leaves no gap: 100
    // bytes in 3 ranges are cut at 33 and 66.
    const std::uint64_t begin = data_begin + region * index / ranges;
    const std::uint64_t end = data_begin + region * (index + 1) / ranges;
    Range& range = results[index];
    // Clears what an earlier attempt left. Without this a range read again successfully would
    // still count as short of memory.
    range = {};
    try {
      // One object per range, because get() refills its own buffer and would otherwise change it
      // under another thread.
      const std::unique_ptr<ExpectedBytes> data = expected.make_data();
      range.result = check_range(text, data_end, begin, end, index == 0, format, *data);
    } catch (const std::bad_alloc&) {
      range.short_of_memory = true;
    } catch (const OutputReadFailure& failure) {
      range.output_failure = failure;
    } catch (const InputReadFailure& failure) {
      range.input_failure = failure;
    }
  };
  {
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < ranges; ++i) helpers.emplace_back(read_range, i);
    } catch (const std::system_error&) {
    }
    // Ranges whose thread could not be started are read here.
    read_range(0);
    // helpers.size() + 1 is the first index without a thread: if the second of three helpers for 4
    // ranges cannot be started, ranges 2 and 3 are read here.
    for (unsigned i = static_cast<unsigned>(helpers.size()) + 1; i < ranges; ++i) read_range(i);
    // The results may be looked at only after this.
    for (std::thread& helper : helpers) helper.join();
  }

  // Ranges that found no memory beside the others' are read again one at a
  // time, and then without the mapping.
  for (const bool keep_mapping : {true, false}) {
    // The helpers are joined by now, so no view into the mapping is still in use when it goes. The
    // second round reads only the ranges that failed again in the first.
    if (!keep_mapping) text.stop_using_mapping();
    for (unsigned i = 0; i < ranges; ++i) {
      if (results[i].short_of_memory) read_range(i);
    }
  }

  std::vector<RangeResult> in_order;
  // A range that could not be read decides the outcome before any finding is considered, even one
  // from an earlier range: the check as a whole is then incomplete.
  for (const Range& range : results) {
    if (range.short_of_memory)
      return Outcome::write_failed(platform::system_error::out_of_memory());
    if (range.output_failure) {
      return Outcome::write_failed(platform::system_error::Code{range.output_failure->error});
    }
    if (range.input_failure) {
      Outcome failed =
          Outcome::read_failed(platform::system_error::Code{range.input_failure->error});
      failed.file = range.input_failure->file;
      return failed;
    }
    in_order.push_back(range.result);
  }
  return found(join_ranges(in_order, format, expected, data_end));
}

namespace {

struct Closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

struct Unmapper {
  // Unmapping takes the length as well as the address, so the deleter carries it.
  std::size_t size;
  void operator()(const char* at) const { read_back::unmap(at, size); }
};

VerifyProblem problem_of(ihex::DecodeError error) {
  switch (error) {
    case ihex::DecodeError::none: return VerifyProblem::none;
    case ihex::DecodeError::not_a_record: return VerifyProblem::not_a_record;
    case ihex::DecodeError::bad_digit: return VerifyProblem::bad_digit;
    case ihex::DecodeError::bad_count: return VerifyProblem::bad_count;
    case ihex::DecodeError::bad_checksum: return VerifyProblem::bad_checksum;
    // These three are records that must not stand where they do, or at all, so they share one
    // finding.
    case ihex::DecodeError::bad_type:
    case ihex::DecodeError::repeated_start:
    case ihex::DecodeError::after_end: return VerifyProblem::record_type;
    case ihex::DecodeError::bad_field:
    case ihex::DecodeError::past_segment: return VerifyProblem::record_field;
  }
  return VerifyProblem::not_a_record;
}

// Reads Intel HEX records back line by line, in order, with the decoder's
// reader, and compares their data with what `expected` holds (`data_size`
// bytes): every byte at its address, in address order, the start linear
// address `termination`, and the end-of-file record last.
Outcome verify_intel_hex(const OutputText& text, bool crlf, std::uint32_t termination,
                         std::uint64_t data_size, ExpectedBytes& expected,
                         VerifyFinding& finding) {
  // Unlike its namesake in check_output this is called for problems only, so it returns a failure
  // each time. The flag marks the finding as one about Intel HEX.
  const auto found = [&](VerifyProblem problem, std::uint64_t at) {
    finding = {problem, at};
    finding.intel_hex = true;
    return Outcome::verify_failed();
  };
  const std::uint64_t text_size = text.size();
  std::string buffer_text;
  std::string_view window;
  std::uint64_t window_at = 0;  // the output offset of window[0]
  // Carries state from line to line, such as the upper address bits, the start address and whether
  // the end was seen. A line in the middle cannot be judged without those before it, which is why
  // this format is read in one pass and not in ranges.
  ihex::Reader reader;
  std::uint8_t buffer[260];
  std::uint64_t next = 0;  // the data offset of the next byte due
  bool start_checked = false;
  try {
    for (std::uint64_t at = 0; at < text_size;) {
      // Room for the longest line, unless the output ends sooner.
      if (at + ihex::max_line_chars > window_at + window.size() &&
          window_at + window.size() < text_size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(text.block(), text_size - at));
        // Begins at the current line, so one cut off at the window's end is read again whole.
        window = text.read(at, want, buffer_text);
        window_at = at;
      }
      const char* const line = window.data() + (at - window_at);
      const std::size_t available =
          at < window_at + window.size() ? static_cast<std::size_t>(window_at + window.size() - at)
                                         : 0;
      // Looks no further than the longest line: a line feed beyond it is as wrong as none at all.
      const void* const feed = std::memchr(line, '\n', std::min(available, ihex::max_line_chars));
      if (!feed) return found(VerifyProblem::line_end, at);
      const std::size_t line_size =
          static_cast<std::size_t>(static_cast<const char*>(feed) - line) + 1;
      std::size_t length = line_size - 1;
      if (crlf) {
        if (length == 0 || line[length - 1] != '\r') return found(VerifyProblem::line_end, at);
        --length;
      }
      ihex::Reader::Data data;
      const ihex::DecodeError error = reader.read({line, length}, data, buffer);
      if (error != ihex::DecodeError::none) return found(problem_of(error), at);
      if (data.size) {
        const std::optional<std::uint64_t> offset = expected.offset_of(data.address, data.size);
        // One pass sees all the data, so each record, the first included, has to start at the next
        // offset due; a gap, a repetition and a wrong order all show here.
        if (!offset || *offset != next) return found(VerifyProblem::address, at);
        const std::uint8_t* wanted = expected.get(*offset, data.size);
        if (!wanted || std::memcmp(wanted, data.bytes, data.size) != 0) {
          return found(VerifyProblem::data, at);
        }
        next += data.size;
      } else if (!start_checked && reader.start_address()) {
        // Compared on the first line without data after which the reader knows a start address, so
        // that a mismatch is reported at that line.
        if (*reader.start_address() != termination) {
          return found(VerifyProblem::termination, at);
        }
        start_checked = true;
      }
      at += line_size;
    }
  } catch (const OutputReadFailure& failure) {
    // A failure without a system code is given EIO, so that the outcome still carries a reason.
    return Outcome::write_failed(platform::system_error::Code{failure.error ? failure.error : EIO});
  } catch (const InputReadFailure& failure) {
    Outcome failed = Outcome::read_failed(platform::system_error::Code{failure.error});
    failed.file = failure.file;
    return failed;
  } catch (const std::bad_alloc&) {
    return Outcome::write_failed(platform::system_error::out_of_memory());
  }
  // These can be told only once the text has ended. The end record is asked for first, so a text
  // cut off at a line end is reported as such and not as missing data.
  if (!reader.ended()) return found(VerifyProblem::end_of_file, text_size);
  if (!start_checked) return found(VerifyProblem::termination, text_size);
  if (next != data_size) return found(VerifyProblem::data_missing, text_size);
  return Outcome::complete();
}

// Reads the file that `output` has written back and checks it: Intel HEX
// line by line, S-records in ranges on several threads.
Outcome verify_records(std::FILE* output, const Settings& settings,
                       const srec::HeaderField& header, const ExpectedRecords& expected,
                       VerifyFinding& finding) {
  const srec::RecordFormat& format = settings.format;
  finding = {};
  platform::test_hooks::edit_output(output);
  // The file is read back through another stream, which sees only what has left this one's buffer.
  std::fflush(output);
  const std::unique_ptr<std::FILE, Closer> back(read_back::reopen_for_reading(output));
  if (!back) return Outcome::write_failed(platform::system_error::last());
  int error = 0;
  const std::optional<std::uint64_t> size = read_back::size_of(back.get(), error);
  if (!size) return Outcome::write_failed(platform::system_error::Code{error});
  const std::uint64_t text_size = *size;
  // Mapped, the output's pages are read where the page cache holds them.
  const std::size_t mapped_size = static_cast<std::size_t>(text_size);
  // Where std::size_t is narrower than the file size, the cast above loses bits and the sizes
  // differ: the file is then not mapped.
  std::unique_ptr<const char, Unmapper> mapped(
      text_size == mapped_size ? read_back::map(back.get(), mapped_size) : nullptr,
      Unmapper{mapped_size});
  // `text` uses `back` and `mapped` and refers to the latter in its callback. Being declared after
  // them, it is destroyed before them.
  OutputText text(back.get(), mapped.get(), text_size, std::size_t{1} << 20,
                  [&mapped] { mapped.reset(); });
  // One thread for each full 4 MiB, within the limits: 10 MiB gives 2, and 100 MiB on 16 cores
  // gives 8. The inner max keeps the upper limit from falling below the lower one, which
  // std::clamp does not allow.
  const unsigned threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
      text_size / smallest_range, 1,
      std::max(1u, std::min(platform::mapping::usable_cores(), most_threads))));
  // Intel HEX is read on this thread alone, and `header` plays no part in its check.
  if (settings.records == Settings::Records::ihex) {
    try {
      const std::unique_ptr<ExpectedBytes> data = expected.make_data();
      return verify_intel_hex(text, format.crlf, expected.termination, expected.data_size, *data,
                              finding);
    } catch (const std::bad_alloc&) {
      return Outcome::write_failed(platform::system_error::out_of_memory());
    }
  }
  return check_output(text, format, header, expected, threads, finding);
}

}  // namespace

Outcome verify_output(std::FILE* output, std::FILE* input, std::uint64_t input_offset,
                      std::uint64_t input_size, const Settings& settings,
                      const srec::HeaderField& header, VerifyFinding& finding) {
  const srec::RecordFormat& format = settings.format;
  const std::uint32_t data_start = srec::padded_start(format, settings.start_address);
  ExpectedRecords expected;
  // The address of the input's first byte, not the padded start: fill bytes in front move the
  // data's beginning but not the termination record.
  expected.termination = settings.start_address;
  expected.data_size = srec::padded_size(format, settings.start_address, input_size);
  expected.records = srec::data_record_count(format, data_start, expected.data_size);
  // Captures by reference, which holds because verify_records is done with it before this function
  // returns. It is called once per range, possibly from several threads at once.
  expected.make_data = [&] { return expected_input(input, input_offset, input_size, settings); };
  return verify_records(output, settings, header, expected, finding);
}

Outcome verify_image_output(std::FILE* output, const image::Image& image,
                            std::span<image::RandomAccess* const> files, const Settings& settings,
                            const srec::HeaderField& header, std::uint32_t termination,
                            VerifyFinding& finding) {
  ExpectedRecords expected;
  expected.termination = termination;
  // Counted run by run, because a record ends where its run ends: with 16-byte records and no
  // alignment, runs of 20 and 8 bytes take 2 + 1 records, where 28 bytes in one piece would take
  // 2.
  for (const image::Run& run : image.runs()) {
    expected.data_size += run.end - run.begin;
    expected.records += srec::data_record_count(
        settings.format, static_cast<std::uint32_t>(run.begin), run.end - run.begin);
  }
  expected.make_data = [&] { return expected_image(image, files); };
  return verify_records(output, settings, header, expected, finding);
}

}  // namespace kestrin::run
