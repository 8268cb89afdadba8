// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/verification.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "image/image.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/read_back.h"
#include "platform/test_hooks.h"
#include "srec/decoder.h"
#include "srec/encoder.h"

namespace kestrin::run {

namespace {

namespace read_back = platform::read_back;

// Output bytes read at a time; the longest line fits many times over.
constexpr std::size_t text_block = std::size_t{1} << 20;
// Data bytes of the input read at a time for the comparison.
constexpr std::size_t data_block = std::size_t{1} << 20;
// The data records are read back by several threads, each a range of at
// least this many output bytes.
constexpr std::uint64_t smallest_range = std::uint64_t{4} << 20;
constexpr unsigned most_threads = 8;

struct ReadFailure {
  int error;
  std::size_t file = 0;  // of an image
};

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

// The data as the input gives it: the input's bytes, with the fill bytes of
// --pad at both ends, read a block at a time.
class ExpectedData {
 public:
  // `mapped`: the input file mapped from its start, or null to read it.
  ExpectedData(std::FILE* input, const char* mapped, std::uint64_t input_offset,
               std::uint64_t input_size, std::uint32_t data_start, std::uint64_t lead_fill,
               std::uint64_t data_size, std::uint8_t fill)
      : input_(input), mapped_(reinterpret_cast<const std::uint8_t*>(mapped)),
        input_offset_(input_offset), input_size_(input_size), data_start_(data_start),
        lead_fill_(lead_fill), data_size_(data_size), fill_(fill),
        buffer_(new std::uint8_t[data_block]) {}

  // The data offset of a record's first byte at `address`.
  std::optional<std::uint64_t> offset_of(std::uint32_t address, std::size_t) const {
    return static_cast<std::uint32_t>(address - data_start_);
  }

  // The `size` bytes from data offset `offset`; null where they run past the
  // data's end. Throws ReadFailure.
  const std::uint8_t* get(std::uint64_t offset, std::size_t size) {
    if (offset > data_size_ || size > data_size_ - offset) return nullptr;
    if (mapped_ && offset >= lead_fill_ && offset + size <= lead_fill_ + input_size_) {
      return mapped_ + input_offset_ + (offset - lead_fill_);
    }
    if (offset < begin_ || offset + size > end_) load(offset);
    return buffer_.get() + (offset - begin_);
  }

 private:
  void load(std::uint64_t offset) {
    const std::uint64_t end = std::min<std::uint64_t>(data_size_, offset + data_block);
    const std::uint64_t input_begin = std::clamp(lead_fill_, offset, end);
    const std::uint64_t input_end = std::clamp(lead_fill_ + input_size_, input_begin, end);
    std::uint8_t* out = buffer_.get();
    std::memset(out, fill_, static_cast<std::size_t>(input_begin - offset));
    std::memset(out + (input_end - offset), fill_, static_cast<std::size_t>(end - input_end));
    if (input_end > input_begin) {
      const std::size_t size = static_cast<std::size_t>(input_end - input_begin);
      int error = 0;
      const std::optional<std::size_t> got = read_back::read_at(
          input_, out + (input_begin - offset), size,
          input_offset_ + (input_begin - lead_fill_), error);
      if (!got) throw ReadFailure{error};
      // An input that has shrunk since it was read: what is missing differs.
      if (*got < size) std::memset(out + (input_begin - offset) + *got, ~fill_, size - *got);
    }
    begin_ = offset;
    end_ = end;
  }

  std::FILE* const input_;
  const std::uint8_t* const mapped_;
  const std::uint64_t input_offset_, input_size_;
  const std::uint32_t data_start_;
  const std::uint64_t lead_fill_, data_size_;
  const std::uint8_t fill_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t begin_ = 0, end_ = 0;
};

// The data as an image gives it: its runs one behind the other, a data
// offset for each address that holds data.
class ExpectedImage {
 public:
  ExpectedImage(const image::Image& image, std::span<image::RandomAccess* const> files,
                const std::vector<image::Run>& runs, const std::vector<std::uint64_t>& run_offsets)
      : image_(image), files_(files), runs_(runs), run_offsets_(run_offsets),
        data_size_(image.size()), buffer_(new std::uint8_t[data_block]) {}

  // The data offset of a record of `size` bytes at `address`; nothing where
  // the image holds no such run of data.
  std::optional<std::uint64_t> offset_of(std::uint32_t address, std::size_t size) const {
    const auto run = std::upper_bound(runs_.begin(), runs_.end(), address,
                                      [](std::uint64_t at, const image::Run& r) { return at < r.begin; });
    if (run == runs_.begin()) return std::nullopt;
    const image::Run& found = *(run - 1);
    if (address + std::uint64_t{size} > found.end) return std::nullopt;
    return run_offsets_[static_cast<std::size_t>(run - 1 - runs_.begin())] + (address - found.begin);
  }

  const std::uint8_t* get(std::uint64_t offset, std::size_t size) {
    if (offset > data_size_ || size > data_size_ - offset) return nullptr;
    if (offset < begin_ || offset + size > end_) load(offset);
    return buffer_.get() + (offset - begin_);
  }

 private:
  void load(std::uint64_t offset) {
    const std::uint64_t end = std::min<std::uint64_t>(data_size_, offset + data_block);
    // The run that holds `offset`, then those behind it.
    std::size_t run = static_cast<std::size_t>(
        std::upper_bound(run_offsets_.begin(), run_offsets_.end(), offset) - run_offsets_.begin() - 1);
    for (std::uint64_t at = offset; at < end; ++run) {
      const std::uint64_t in_run = at - run_offsets_[run];
      const std::uint64_t size =
          std::min(end - at, runs_[run].end - runs_[run].begin - in_run);
      if (const auto failure =
              image::read_bytes(image_, files_, runs_[run].begin + in_run,
                                {buffer_.get() + (at - offset), static_cast<std::size_t>(size)})) {
        throw ReadFailure{0, failure->file};
      }
      at += size;
    }
    begin_ = offset;
    end_ = end;
  }

  const image::Image& image_;
  std::span<image::RandomAccess* const> files_;
  const std::vector<image::Run>& runs_;
  const std::vector<std::uint64_t>& run_offsets_;
  const std::uint64_t data_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t begin_ = 0, end_ = 0;
};

// What the data records of one range of the output hold.
struct RangeResult {
  VerifyFinding finding;
  bool any = false;               // a line starts in the range
  std::uint64_t first_offset = 0;  // data offset of its first record
  std::uint64_t end_offset = 0;    // data offset behind its last record
  std::uint64_t records = 0;
  int read_error = 0;             // a failed read of the output
  int input_error = 0;            // a failed read of the input
  bool input_failed = false;
  std::size_t input_file = 0;     // the image's file that failed
};

// Reads the lines that start in [begin, end) of the output, all of them data
// records in address order, and compares their data with the input's.
template <typename Expected>
class RangeReader {
 public:
  // `mapped`: the whole output mapped, or null to read it a block at a time.
  RangeReader(std::FILE* back, const char* mapped, std::uint64_t text_size,
              const Settings& settings, Expected& expected)
      : back_(back), mapped_(mapped), text_size_(text_size), settings_(settings),
        expected_(expected), text_(mapped ? nullptr : new char[text_block]) {}

  RangeResult read(std::uint64_t begin, std::uint64_t end, bool at_line_start) {
    RangeResult result;
    try {
      std::uint64_t at = begin;
      if (!at_line_start) {
        // The range begins on the line that follows the first line end at
        // or after begin - 1.
        at = begin - 1;
        if (!fill(at)) return result;
        const char* line_end = static_cast<const char*>(std::memchr(view_, '\n', size_));
        while (!line_end) {
          at += size_;
          if (at >= end || !fill(at)) return result;
          line_end = static_cast<const char*>(std::memchr(view_, '\n', size_));
        }
        at += static_cast<std::uint64_t>(line_end - view_) + 1;
      }
      if (at >= end) return result;
      if (!fill(at)) return result;
      std::uint8_t data[256];
      std::uint64_t next_offset = 0;
      const char data_type = static_cast<char>('0' + settings_.format.address_bytes - 1);
      const bool crlf = settings_.format.crlf;
      std::size_t cursor = 0;
      while (at < end) {
        // Room for the longest line, unless the output ends sooner.
        if (size_ - cursor <= srec::max_record_chars && at + (size_ - cursor) < text_size_) {
          if (!fill(at)) return fail(result, VerifyProblem::line_end, at);
          cursor = 0;
        }
        const char* line = view_ + cursor;
        const std::size_t available = size_ - cursor;
        // The count says where the line ends; a line whose count is no
        // number is looked at to its line feed, for the decoder to judge.
        std::size_t length = available;
        const int count = count_of(line, available);
        if (count >= 0) {
          length = 4 + 2 * static_cast<std::size_t>(count);
        } else if (const void* feed = std::memchr(line, '\n', available)) {
          length = static_cast<std::size_t>(static_cast<const char*>(feed) - line) - (crlf ? 1 : 0);
        }
        const std::size_t line_size = length + (crlf ? 2 : 1);
        if (line_size > available || line[line_size - 1] != '\n' ||
            (crlf && line[length] != '\r')) {
          return fail(result, VerifyProblem::line_end, at);
        }
        srec::DecodedRecord record;
        const srec::DecodeError error = srec::decode_record(
            {line, length}, settings_.format.twos_complement, record, data);
        if (error != srec::DecodeError::none) return fail(result, problem_of(error), at);
        if (record.type != data_type || record.data_size == 0) {
          return fail(result, VerifyProblem::record_type, at);
        }
        const std::optional<std::uint64_t> placed =
            expected_.offset_of(record.address, record.data_size);
        if (!placed) return fail(result, VerifyProblem::address, at);
        const std::uint64_t offset = *placed;
        if (!result.any) {
          result.any = true;
          result.first_offset = offset;
        } else if (offset != next_offset) {
          return fail(result, VerifyProblem::address, at);
        }
        const std::uint8_t* wanted = expected_.get(offset, record.data_size);
        if (!wanted) return fail(result, VerifyProblem::data, at);
        if (std::memcmp(wanted, record.data, record.data_size) != 0) {
          return fail(result, VerifyProblem::data, at);
        }
        next_offset = offset + record.data_size;
        result.end_offset = next_offset;
        ++result.records;
        at += line_size;
        cursor += line_size;
      }
    } catch (const ReadFailure& failure) {
      result.input_error = failure.error;
      result.input_failed = true;
      result.input_file = failure.file;
    } catch (const OutputReadFailure& failure) {
      result.read_error = failure.error;
    }
    return result;
  }

 private:
  struct OutputReadFailure {
    int error;
  };

  // The count of the line at `line`, or -1 where its digits are none.
  static int count_of(const char* line, std::size_t available) {
    if (available < 4) return -1;
    const auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const int high = digit(line[2]);
    const int low = digit(line[3]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
  }

  static RangeResult fail(RangeResult& result, VerifyProblem problem, std::uint64_t at) {
    result.finding = {problem, at};
    return result;
  }

  // Makes the output from `at` on readable at view_; false at its end.
  bool fill(std::uint64_t at) {
    if (at >= text_size_) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(text_block, text_size_ - at));
    if (mapped_) {
      view_ = mapped_ + at;
      size_ = want;
      return true;
    }
    int error = 0;
    const std::optional<std::size_t> got = read_back::read_at(back_, text_.get(), want, at, error);
    if (!got) throw OutputReadFailure{error};
    view_ = text_.get();
    size_ = *got;
    return size_ > 0;
  }

  std::FILE* const back_;
  const char* const mapped_;
  const std::uint64_t text_size_;
  const Settings& settings_;
  Expected& expected_;
  std::unique_ptr<char[]> text_;
  const char* view_ = nullptr;
  std::size_t size_ = 0;
};

// Reads the line of `text` that begins at `begin` up to its line end,
// without it; false when it has none.
bool line_at(std::string_view text, std::size_t begin, bool crlf, std::string_view& line) {
  const std::size_t end = text.find('\n', begin);
  if (end == std::string_view::npos) return false;
  std::size_t length = end - begin;
  if (crlf) {
    if (length == 0 || text[end - 1] != '\r') return false;
    --length;
  }
  line = text.substr(begin, length);
  return true;
}

struct Closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

struct Unmapper {
  std::size_t size;
  void operator()(const char* at) const { read_back::unmap(at, size); }
};

}  // namespace

namespace {

// What the data records should hold: `data_size` bytes in `records`
// records, each thread's Expected made by `make_expected`.
template <typename MakeExpected>
Outcome verify_records(std::FILE* output, const Settings& settings,
                       const srec::HeaderField& header, std::uint32_t termination,
                       std::uint64_t data_size, std::uint64_t records,
                       MakeExpected&& make_expected, VerifyFinding& finding) {
  finding = {};
  std::fflush(output);
  const std::unique_ptr<std::FILE, Closer> back(read_back::reopen_for_reading(output));
  if (!back) return Outcome::write_failed(platform::system_error::last());
  const std::optional<platform::files::FileVersion> text_version =
      platform::files::regular_file_version(back.get());
  const std::optional<std::uint64_t> text_size =
      text_version ? std::optional<std::uint64_t>{text_version->size} : std::nullopt;
  if (!text_size) return Outcome::write_failed(platform::system_error::Code{EBADF});
  const srec::RecordFormat& format = settings.format;
  const bool crlf = format.crlf;
  const auto found = [&](VerifyProblem problem, std::uint64_t at) {
    finding = {problem, at};
    return Outcome::verify_failed();
  };
  const auto read_text = [&](std::uint64_t at, std::size_t size, std::string& text) {
    text.resize(size);
    int error = 0;
    const std::optional<std::size_t> got = read_back::read_at(back.get(), text.data(), size, at, error);
    if (!got) return error ? error : EIO;
    text.resize(*got);
    return 0;
  };
  std::uint8_t data[256];
  srec::DecodedRecord record;

  // The header record: the first line, as asked for.
  std::uint64_t data_begin = 0;
  if (header.present) {
    std::string text;
    if (const int error = read_text(0, srec::max_record_chars, text)) {
      return Outcome::write_failed(platform::system_error::Code{error});
    }
    std::string_view line;
    if (!line_at(text, 0, crlf, line)) return found(VerifyProblem::line_end, 0);
    const srec::DecodeError error = srec::decode_record(line, format.twos_complement, record, data);
    if (error != srec::DecodeError::none) return found(problem_of(error), 0);
    if (record.type != '0' || record.address != 0 || record.data_size != header.size ||
        std::memcmp(record.data, header.bytes.data(), header.size) != 0) {
      return found(VerifyProblem::header, 0);
    }
    data_begin = line.size() + (crlf ? 2 : 1);
  }

  // The closing records: the last line or two.
  std::uint64_t data_end = *text_size;
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(*text_size - data_begin, 64));
  std::string tail;
  if (const int error = read_text(*text_size - tail_size, tail_size, tail)) {
    return Outcome::write_failed(platform::system_error::Code{error});
  }
  const std::uint64_t tail_begin = *text_size - tail_size;
  // The line that ends where `end` begins, within the tail.
  const auto line_before = [&](std::uint64_t end, std::uint64_t& begin) {
    if (end <= tail_begin || tail[static_cast<std::size_t>(end - tail_begin - 1)] != '\n') {
      return false;
    }
    const std::size_t previous = end - tail_begin >= 2
                                     ? tail.rfind('\n', static_cast<std::size_t>(end - tail_begin - 2))
                                     : std::string::npos;
    if (previous == std::string::npos && tail_begin > data_begin) return false;
    begin = previous == std::string::npos ? tail_begin : tail_begin + previous + 1;
    return true;
  };
  const auto closing_record = [&](char type, std::uint32_t address, VerifyProblem wrong) {
    std::uint64_t begin = 0;
    if (!line_before(data_end, begin)) return found(VerifyProblem::line_end, data_end);
    std::string_view line;
    if (!line_at(tail, static_cast<std::size_t>(begin - tail_begin), crlf, line)) {
      return found(VerifyProblem::line_end, begin);
    }
    const srec::DecodeError error = srec::decode_record(line, format.twos_complement, record, data);
    if (error != srec::DecodeError::none) return found(problem_of(error), begin);
    if (record.type != type || record.data_size != 0) {
      return found(VerifyProblem::record_type, begin);
    }
    if (record.address != address) return found(wrong, begin);
    data_end = begin;
    return Outcome::complete();
  };
  const auto in_field = [&](std::uint32_t address) {
    return format.address_bytes == 4
               ? address
               : address & ((std::uint32_t{1} << (8 * format.address_bytes)) - 1);
  };
  Outcome closing = closing_record(static_cast<char>('0' + 11 - format.address_bytes),
                                   in_field(termination), VerifyProblem::termination);
  if (closing.failure) return closing;

  if (format.count) {
    closing = closing_record(records > 0xFFFF ? '6' : '5', static_cast<std::uint32_t>(records),
                             VerifyProblem::count);
    if (closing.failure) {
      // A count record of the other size is a wrong count, not a wrong type.
      if (finding.problem == VerifyProblem::record_type &&
          (record.type == '5' || record.type == '6')) {
        finding.problem = VerifyProblem::count;
      }
      return closing;
    }
  }
  if (data_end < data_begin) return found(VerifyProblem::record_type, data_begin);

  // The data records, in ranges read by several threads.
  const std::uint64_t region = data_end - data_begin;
  unsigned threads = std::min(platform::mapping::usable_cores(), most_threads);
  threads = static_cast<unsigned>(
      std::clamp<std::uint64_t>(region / smallest_range, 1, std::max(1u, threads)));
  std::vector<RangeResult> results(threads);
  // Mapped, the output's pages are read where the page cache holds them.
  const std::size_t mapped_size = static_cast<std::size_t>(*text_size);
  const std::unique_ptr<const char, Unmapper> mapped(
      *text_size == mapped_size ? read_back::map(back.get(), mapped_size) : nullptr,
      Unmapper{mapped_size});
  const auto read_range = [&](unsigned index) {
    const std::uint64_t begin = data_begin + region * index / threads;
    const std::uint64_t end = data_begin + region * (index + 1) / threads;
    try {
      auto expected = make_expected();
      RangeReader reader(back.get(), mapped.get(), data_end, settings, expected);
      results[index] = reader.read(begin, end, index == 0);
    } catch (const std::bad_alloc&) {
      results[index].read_error = ENOMEM;
    }
  };
  {
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(read_range, i);
    } catch (const std::system_error&) {
    }
    // Ranges whose thread could not be started are read here.
    read_range(0);
    for (unsigned i = static_cast<unsigned>(helpers.size()) + 1; i < threads; ++i) read_range(i);
    for (std::thread& helper : helpers) helper.join();
  }

  // The ranges in order: each takes up where the one before ended.
  std::uint64_t next = 0;
  std::uint64_t read_records = 0;
  for (const RangeResult& result : results) {
    if (result.read_error) return Outcome::write_failed(platform::system_error::Code{result.read_error});
    if (result.input_failed) {
      Outcome failed = Outcome::read_failed(platform::system_error::Code{result.input_error});
      failed.file = result.input_file;
      return failed;
    }
    if (result.finding.problem != VerifyProblem::none) {
      finding = result.finding;
      return Outcome::verify_failed();
    }
    if (!result.any) continue;
    if (result.first_offset != next) return found(VerifyProblem::address, data_begin);
    next = result.end_offset;
    read_records += result.records;
  }
  if (next != data_size) return found(VerifyProblem::data_missing, data_end);
  if (format.count && read_records != records) return found(VerifyProblem::count, data_end);
  return Outcome::complete();
}

}  // namespace

Outcome verify_output(std::FILE* output, std::FILE* input, std::uint64_t input_offset,
                      std::uint64_t input_size, const Settings& settings,
                      const srec::HeaderField& header, VerifyFinding& finding) {
  const srec::RecordFormat& format = settings.format;
  const std::uint32_t data_start = srec::padded_start(format, settings.start_address);
  const std::uint64_t data_size = srec::padded_size(format, settings.start_address, input_size);
  const std::uint64_t records = srec::data_record_count(format, data_start, data_size);
  const std::uint64_t lead_fill = input_size ? settings.start_address - data_start : 0;
  // The input is read: mapped, its page faults cost more than the copy.
  const auto make_expected = [&] {
    return ExpectedData(input, nullptr, input_offset, input_size, data_start, lead_fill, data_size,
                        format.fill);
  };
  return verify_records(output, settings, header, settings.start_address, data_size, records,
                        make_expected, finding);
}

Outcome verify_image_output(std::FILE* output, const image::Image& image,
                            std::span<image::RandomAccess* const> files, const Settings& settings,
                            const srec::HeaderField& header, std::uint32_t termination,
                            VerifyFinding& finding) {
  srec::RecordFormat format = settings.format;
  const std::vector<image::Run> runs = image.runs();
  std::vector<std::uint64_t> run_offsets;
  std::uint64_t records = 0;
  std::uint64_t data_size = 0;
  for (const image::Run& run : runs) {
    run_offsets.push_back(data_size);
    data_size += run.end - run.begin;
    records += srec::data_record_count(format, static_cast<std::uint32_t>(run.begin),
                                       run.end - run.begin);
  }
  const auto make_expected = [&] { return ExpectedImage(image, files, runs, run_offsets); };
  return verify_records(output, settings, header, termination, data_size, records, make_expected,
                        finding);
}

void corrupt_for_test(std::FILE* output) {
  const std::optional<std::uint64_t> offset =
      platform::test_hooks::number("kestrin_test_corrupt_output");
  if (!offset) return;
  std::fflush(output);
  const std::unique_ptr<std::FILE, Closer> back(read_back::reopen_for_reading(output));
  char byte = 0;
  int error = 0;
  if (!back || read_back::read_at(back.get(), &byte, 1, *offset, error) != 1) {
    return;
  }
  const char changed = byte == '0' ? '1' : '0';
  if (std::fseek(output, static_cast<long>(*offset), SEEK_SET) == 0) std::fwrite(&changed, 1, 1, output);
  std::fflush(output);
}

}  // namespace kestrin::run
