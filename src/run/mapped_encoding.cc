// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "run/mapped_encoding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "image/image.h"
#include "platform/mapping.h"
#include "ihex/encoder.h"
#include "ihex/records.h"
#include "platform/test_hooks.h"
#include "run/helper_threads.h"
#include "srec/encoder.h"

namespace kestrin::run {

namespace {

// The largest data offset, up to `most`, whose lines start at or before the
// text offset `text`: `text_before(offset)`, the text in front of an
// offset's lines, grows with the offset.
template <typename TextBefore>
std::uint64_t last_offset_starting_by(std::uint64_t text, std::uint64_t most,
                                      const TextBefore& text_before) {
  std::uint64_t low = 0;
  std::uint64_t high = most;
  while (low < high) {
    const std::uint64_t middle = low + (high - low + 1) / 2;
    if (text_before(middle) <= text) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Data bytes a record holds at most, and characters the lines of one record
// take at most (for Intel HEX its extended address line and its data line),
// or the closing lines.
constexpr std::size_t most_record_bytes = std::max<std::size_t>(srec::max_record_bytes,
                                                                ihex::max_record_length);
constexpr std::size_t most_record_text = std::max(srec::max_record_chars,
                                                  2 * ihex::max_line_chars);

// The output is cut into windows of equal size (the last one shorter), each
// mapped, filled and unmapped in turn by one thread. Where every record stands
// follows from its number alone: all data records but the last have
// record_length bytes, except a first one that an alignment shortens, which
// stands apart in front of them, like the header. A record that crosses the
// edge between two windows is encoded by both, each copying its own part,
// from bytes read once by whichever comes first: so every record is encoded
// from one read of its bytes, whatever another process does to the input
// meanwhile.
struct Layout {
  std::uint64_t input_size;    // of the input file
  std::uint64_t input_offset;
  srec::PaddedData padded;     // the input with the fill bytes of --pad
  std::uint32_t data_start;    // address of the first data byte
  std::uint64_t data_size;     // data bytes, padding included
  std::uint64_t length;        // record_length
  std::uint64_t header_text;   // characters of the S0 line, 0 without one
  std::uint64_t head_bytes;    // bytes of a first record shortened by alignment, or 0
  std::uint64_t grid_begin;    // where the records of record_length bytes start
  std::uint64_t full_records;  // data records of record_length bytes
  std::uint64_t short_bytes;   // bytes of the short last record, or 0
  std::uint64_t record_text;   // characters of a full data record
  std::uint64_t data_end;      // where the closing records start
  std::uint64_t records;       // data records in all
  std::uint64_t total_text;
  std::uint64_t window_text;
  std::uint64_t windows;
  std::uint32_t termination;   // the termination record's address
  // The input file ends behind the data: a byte beyond it shows that it
  // grew while it was read.
  bool input_ends_with_data;
};

Layout layout_for(const Settings& settings, const srec::HeaderField& header,
                  std::uint64_t input_size, std::uint64_t input_offset,
                  std::size_t window_text) {
  const srec::RecordFormat& format = settings.format;
  Layout layout{};
  layout.input_size = input_size;
  layout.input_offset = input_offset;
  layout.padded = srec::padded_data(format, settings.start_address, input_size);
  layout.data_start = layout.padded.start;
  layout.data_size = layout.padded.size();
  layout.length = static_cast<std::uint64_t>(format.record_length);
  layout.termination = settings.start_address;
  layout.input_ends_with_data = true;
  if (settings.records == Settings::Records::ihex) {
    // Intel HEX: one run of data, no header; where its records stand
    // follows from ihex::run_text_size (see fill_ihex_window).
    layout.data_end = ihex::run_text_size(ihex_format(settings), 0, layout.data_start,
                                          layout.data_size);
    layout.total_text = layout.data_end + ihex::closing_chars(ihex_format(settings));
    const std::uint64_t page = platform::mapping::page_size();
    layout.window_text = std::max<std::uint64_t>(1, (window_text + page - 1) / page) * page;
    layout.windows = (layout.total_text + layout.window_text - 1) / layout.window_text;
    return layout;
  }
  layout.header_text = srec::header_chars(header, format);
  const std::uint64_t first = srec::first_record_bytes(format, layout.data_start);
  layout.head_bytes = first < layout.length ? std::min(first, layout.data_size) : 0;
  layout.grid_begin =
      layout.header_text + (layout.head_bytes ? srec::record_chars(format, layout.head_bytes) : 0);
  const std::uint64_t grid_bytes = layout.data_size - layout.head_bytes;
  layout.full_records = grid_bytes / layout.length;
  layout.short_bytes = grid_bytes % layout.length;
  layout.record_text = srec::record_chars(format, layout.length);
  layout.data_end = layout.header_text +
                    srec::data_records_chars(format, layout.data_start, layout.data_size);
  layout.records = srec::data_record_count(format, layout.data_start, layout.data_size);
  layout.total_text = layout.data_end + srec::closing_chars(format, layout.records);
  // Mapped windows start on page boundaries.
  const std::uint64_t page = platform::mapping::page_size();
  layout.window_text = std::max<std::uint64_t>(1, (window_text + page - 1) / page) * page;
  layout.windows = (layout.total_text + layout.window_text - 1) / layout.window_text;
  return layout;
}

// The text of one mapped window, filled from its start: `at` is the output
// offset reached, `out` where it stands in the window.
struct WindowText {
  std::uint64_t begin;  // the window's output offsets: [begin, end)
  std::uint64_t at;
  std::uint64_t end;
  char* out;

  // Copies the part of a line of text at output offset `line_begin` that
  // falls within [at, end).
  void copy_part(const char* line, std::uint64_t line_begin, std::size_t line_size) {
    const std::uint64_t to = std::min<std::uint64_t>(end, line_begin + line_size);
    const std::size_t size = static_cast<std::size_t>(to - at);
    std::memcpy(out, line + (at - line_begin), size);
    out += size;
    at = to;
  }
  // Text of `size` characters written at `out`.
  void advance(std::size_t size) {
    out += size;
    at += size;
  }
};

// Input bytes read and encoded at a time within a window: the records of a
// window are encoded from a small buffer that stays in the core's cache.
constexpr std::size_t batch_bytes = std::size_t{64} << 10;

// Output bytes read at a time ahead of the encoding threads.
constexpr std::size_t read_ahead_bytes = std::size_t{64} << 10;

// What the threads share: the next window to take, and the failure of the
// earliest window that failed, which is the one a single pass in input order
// would have met first.
class Job {
 public:
  Job(int input, int output, const Settings& settings, const srec::HeaderField& header,
      const Layout& layout)
      : input_(input), output_(output), settings_(settings), header_(header),
        layout_(layout),
        batch_records_(std::max<std::uint64_t>(1, batch_bytes / layout.length)) {}

  // Takes windows until none is left or one has failed.
  void work() {
    std::unique_ptr<std::uint8_t[]> block(
        new (std::nothrow) std::uint8_t[batch_records_ * layout_.length]);
    // Without a buffer this thread takes no window; the others do them.
    if (!block) return;
    while (!stopped_.load(std::memory_order_relaxed)) {
      const std::uint64_t window = next_.fetch_add(1);
      if (window >= layout_.windows) return;
      const MappedResult result = fill_window(window, block.get());
      if (result.outcome == MappedOutcome::complete) {
        done_.fetch_add(1);
      } else {
        fail(window, result);
      }
    }
  }

  // Reads the windows that no encoding thread has taken yet, in order. The
  // output is reserved but unwritten, so reading it makes the file system
  // fill the pages with zeros here, on this thread and outside any mapping;
  // the encoding thread that maps the window later finds them ready. That
  // filling is the larger part of the system's work, while a mapped window
  // counts towards the resident memory: so two threads encode and the
  // others only read ahead. What is read is thrown away, and a failure here
  // is left for the encoding thread to meet.
  void read_ahead() {
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[read_ahead_bytes]);
    if (!block) return;
    while (!stopped_.load(std::memory_order_relaxed)) {
      const std::uint64_t window = read_ahead_next_.fetch_add(1);
      if (window >= layout_.windows) return;
      const std::uint64_t end =
          std::min((window + 1) * layout_.window_text, layout_.total_text);
      for (std::uint64_t at = window * layout_.window_text;
           at < end && next_.load(std::memory_order_relaxed) <= window; at += read_ahead_bytes) {
        int error = 0;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(read_ahead_bytes, end - at));
        if (!platform::mapping::read_at(output_, block.get(), size, at, error)) return;
      }
    }
  }

  MappedResult result() const {
    if (failed_window_ != no_window) return failure_;
    // No thread had a buffer: nothing was the output's fault.
    if (done_.load() != layout_.windows) return {MappedOutcome::not_taken};
    return {MappedOutcome::complete};
  }

 private:
  static constexpr std::uint64_t no_window = std::numeric_limits<std::uint64_t>::max();
  // Keys of the records kept for the other window's thread: the number of a
  // record of record_length bytes, or these.
  static constexpr std::uint64_t no_record = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t head_record = no_record - 1;

  struct Unmap {
    std::size_t length;
    void operator()(char* at) const { platform::mapping::unmap(at, length); }
  };

  void fail(std::uint64_t window, MappedResult result) {
    const std::lock_guard lock(mutex_);
    if (window < failed_window_) {
      failed_window_ = window;
      failure_ = result;
    }
    stopped_.store(true);
  }

  // Reads the data of `records` records from record number `first` of those
  // of record_length bytes; the last record of the input may be short.
  MappedResult read_records(std::uint64_t first, std::uint64_t records, std::uint8_t* block,
                            std::size_t& bytes) {
    return read_bytes(layout_.head_bytes + first * layout_.length, records * layout_.length,
                      block, bytes);
  }

  // Reads up to `most` bytes from `offset` of the data: the input, with the
  // fill bytes of --pad at both ends.
  MappedResult read_bytes(std::uint64_t offset, std::uint64_t most, std::uint8_t* block,
                          std::size_t& bytes) {
    bytes = static_cast<std::size_t>(std::min(most, layout_.data_size - offset));
    const srec::InputPart input =
        srec::fill_padding(layout_.padded, settings_.format.fill, offset, {block, bytes});
    if (input.end == input.begin) return {MappedOutcome::complete};
    const std::size_t input_bytes = static_cast<std::size_t>(input.end - input.begin);
    int error = 0;
    const std::optional<std::size_t> got = platform::mapping::read_at(
        input_, block + (input.begin - offset), input_bytes,
        layout_.input_offset + (input.begin - layout_.padded.lead), error);
    if (!got) return {MappedOutcome::read_failed, error};
    // The input is shorter than its size said: it changed, which the caller
    // tells from its size and time.
    if (*got != input_bytes) return {MappedOutcome::not_taken};
    return {MappedOutcome::complete};
  }

  // Reads up to `most` bytes from `offset` of the data for a record that
  // crosses the edge between two windows, which both windows' threads
  // encode: the first to come reads them, the other takes the same bytes.
  MappedResult read_crossing_record(std::uint64_t key, std::uint64_t offset, std::uint64_t most,
                                    std::uint8_t* block, std::size_t& bytes) {
    const std::lock_guard lock(crossing_mutex_);
    for (CrossingRecord& kept : crossing_records_) {
      if (kept.key != key) continue;
      bytes = kept.bytes;
      std::memcpy(block, kept.data, bytes);
      kept.key = no_record;
      return {MappedOutcome::complete};
    }
    const MappedResult read = read_bytes(offset, most, block, bytes);
    if (read.outcome != MappedOutcome::complete) return read;
    // A free place is always there (see crossing_records_).
    for (CrossingRecord& kept : crossing_records_) {
      if (kept.key != no_record) continue;
      kept.key = key;
      kept.bytes = bytes;
      std::memcpy(kept.data, block, bytes);
      break;
    }
    return read;
  }

  // The characters of the Intel HEX lines of the data before data offset
  // `offset`: where the lines of the record that begins there start.
  std::uint64_t ihex_text_before(std::uint64_t offset) const {
    return ihex::run_text_size(ihex_format(settings_), 0, layout_.data_start, offset);
  }

  // The largest data offset, up to `most`, whose lines start at or before
  // the text offset `text`: run_text_size grows with the offset.
  std::uint64_t ihex_offset_at(std::uint64_t text, std::uint64_t most) const {
    return last_offset_starting_by(text, most,
                                   [this](std::uint64_t offset) { return ihex_text_before(offset); });
  }

  // Encodes the Intel HEX records of `data` from data offset `offset`, a
  // record boundary, into `text`: the upper address bits in force there are
  // those of the byte before it (none before the first).
  MappedResult encode_ihex(std::uint64_t offset, const std::uint8_t* data, std::size_t bytes,
                           char* text, std::size_t& text_size) {
    const std::uint32_t address = layout_.data_start + static_cast<std::uint32_t>(offset);
    ihex::Position position{address,
                            offset ? static_cast<std::uint16_t>((address - 1) >> 16)
                                   : std::uint16_t{0}};
    const ihex::DataEncoding encoded =
        ihex::encode_data_records(ihex_format(settings_), position, {data, bytes}, text);
    if (encoded.address_overflow) return {MappedOutcome::address_overflow};
    text_size = encoded.text_size;
    return {MappedOutcome::complete};
  }

  // Encodes the data from input offset `offset` of `data` into `text`.
  MappedResult encode(std::uint64_t offset, const std::uint8_t* data, std::size_t bytes,
                      char* text, std::size_t& text_size) {
    std::uint32_t address = layout_.data_start + static_cast<std::uint32_t>(offset);
    const srec::DataEncoding encoded =
        srec::encode_data_records(settings_.format, address, {data, bytes}, text);
    if (encoded.address_overflow) return {MappedOutcome::address_overflow};
    text_size = encoded.text_size;
    return {MappedOutcome::complete};
  }

  // The Intel HEX lines of a window: batches of whole records that end in
  // it, straight into it; a record whose lines cross an edge of the window
  // into a line of its own, of which the window takes its part; the closing
  // lines.
  MappedResult fill_ihex_window(std::uint64_t window_begin, std::uint64_t end, char* out,
                                std::uint8_t* block) {
    const ihex::RecordFormat format = ihex_format(settings_);
    const std::uint64_t batch = batch_records_ * layout_.length;
    WindowText text{window_begin, window_begin, end, out};
    char line[most_record_text];
    while (text.at < end && text.at < layout_.data_end) {
      // The record whose lines hold `at`, and where they begin.
      const std::uint64_t within = ihex_offset_at(text.at, layout_.data_size);
      const std::uint64_t record = ihex::records_before(format, layout_.data_start, within + 1) - 1;
      const std::uint64_t offset =
          ihex::record_offset(format, layout_.data_start, layout_.data_size, record);
      const std::uint64_t record_begin = ihex_text_before(offset);
      std::size_t bytes = 0;
      std::size_t text_size = 0;
      if (text.at == record_begin) {
        // Whole records up to a batch that end within the window.
        const std::uint64_t most = std::min(layout_.data_size, offset + batch);
        const std::uint64_t reach = ihex_offset_at(end, most);
        const std::uint64_t stop =
            reach == layout_.data_size
                ? reach
                : offset + ihex::whole_records(format,
                                               layout_.data_start + static_cast<std::uint32_t>(offset),
                                               reach - offset);
        if (stop > offset) {
          MappedResult step = read_bytes(offset, stop - offset, block, bytes);
          if (step.outcome == MappedOutcome::complete) {
            step = encode_ihex(offset, block, bytes, text.out, text_size);
          }
          if (step.outcome != MappedOutcome::complete) return step;
          text.advance(text_size);
          continue;
        }
      }
      // A record whose lines cross an edge of the window.
      const std::uint64_t next =
          ihex::record_offset(format, layout_.data_start, layout_.data_size, record + 1);
      MappedResult step = read_crossing_record(record, offset, next - offset, block, bytes);
      if (step.outcome == MappedOutcome::complete) {
        step = encode_ihex(offset, block, bytes, line, text_size);
      }
      if (step.outcome != MappedOutcome::complete) return step;
      text.copy_part(line, record_begin, text_size);
    }
    if (text.at < end) {
      text.copy_part(line, layout_.data_end,
                     ihex::write_closing_records(line, format, layout_.termination));
    }
    return {MappedOutcome::complete};
  }

  // Maps window `window`, fills it and unmaps it.
  MappedResult fill_window(std::uint64_t window, std::uint8_t* block) {
    const std::uint64_t window_begin = window * layout_.window_text;
    const std::uint64_t end = std::min(window_begin + layout_.window_text, layout_.total_text);
    const std::size_t window_length = static_cast<std::size_t>(end - window_begin);
    int error = 0;
    char* const mapped =
        platform::mapping::map_for_writing(output_, window_begin, window_length, error);
    if (!mapped) {
      return {platform::mapping::refused_here(error) ? MappedOutcome::not_taken
                                                     : MappedOutcome::write_failed,
              error};
    }
    const std::unique_ptr<char, Unmap> unmap_later(mapped, Unmap{window_length});
    const int prepared = platform::mapping::prepare_for_writing(mapped, window_length);
    if (prepared != 0 && prepared != ENOSYS) return {MappedOutcome::write_failed, prepared};
    if (settings_.records == Settings::Records::ihex) {
      return fill_ihex_window(window_begin, end, mapped, block);
    }
    WindowText text{window_begin, window_begin, end, mapped};
    char line[most_record_text];
    if (text.at < layout_.header_text) {
      text.copy_part(line, 0, srec::write_header_record(line, header_, settings_.format));
    }
    if (text.at < end && text.at < layout_.grid_begin) {
      const MappedResult step = put_head_record(text, block);
      if (step.outcome != MappedOutcome::complete) return step;
    }
    const MappedResult step = put_data_records(text, block);
    if (step.outcome != MappedOutcome::complete) return step;
    if (text.at < end) {
      text.copy_part(line, layout_.data_end,
                     srec::write_closing_records(line, settings_.format, layout_.termination,
                                                 layout_.records));
    }
    return {MappedOutcome::complete};
  }

  // The window's part of the first record, shortened by alignment.
  MappedResult put_head_record(WindowText& text, std::uint8_t* block) {
    char line[most_record_text];
    std::size_t bytes = 0;
    std::size_t text_size = 0;
    const bool crosses = layout_.header_text < text.begin || layout_.grid_begin > text.end;
    MappedResult step = crosses
                            ? read_crossing_record(head_record, 0, layout_.head_bytes, block, bytes)
                            : read_bytes(0, layout_.head_bytes, block, bytes);
    if (step.outcome == MappedOutcome::complete) step = encode(0, block, bytes, line, text_size);
    if (step.outcome != MappedOutcome::complete) return step;
    text.copy_part(line, layout_.header_text, text_size);
    return step;
  }

  // The window's part of the data records of record_length bytes and of the
  // short last one: batches of whole records straight into the window, a
  // record that crosses an edge of it into a line of its own.
  MappedResult put_data_records(WindowText& text, std::uint8_t* block) {
    char line[most_record_text];
    // Whole full records that end within the window.
    const std::uint64_t whole =
        text.end < layout_.grid_begin
            ? 0
            : std::min((text.end - layout_.grid_begin) / layout_.record_text, layout_.full_records);
    while (text.at < text.end && text.at < layout_.data_end) {
      const std::uint64_t record =
          std::min((text.at - layout_.grid_begin) / layout_.record_text, layout_.full_records);
      const std::uint64_t record_begin = layout_.grid_begin + record * layout_.record_text;
      const std::uint64_t offset = layout_.head_bytes + record * layout_.length;
      std::size_t bytes = 0;
      std::size_t text_size = 0;
      if (text.at == record_begin && record < whole) {
        const std::uint64_t records = std::min(whole - record, batch_records_);
        MappedResult step = read_records(record, records, block, bytes);
        if (step.outcome == MappedOutcome::complete) {
          step = encode(offset, block, bytes, text.out, text_size);
        }
        if (step.outcome != MappedOutcome::complete) return step;
        text.advance(text_size);
        continue;
      }
      // A record that crosses an edge of the window, or the short last one.
      const std::uint64_t record_end = record < layout_.full_records
                                           ? record_begin + layout_.record_text
                                           : layout_.data_end;
      const bool crosses = record_begin < text.begin || record_end > text.end;
      MappedResult step = crosses
                              ? read_crossing_record(record, offset, layout_.length, block, bytes)
                              : read_records(record, 1, block, bytes);
      if (step.outcome == MappedOutcome::complete) {
        step = encode(offset, block, bytes, line, text_size);
      }
      if (step.outcome != MappedOutcome::complete) return step;
      text.copy_part(line, record_begin, text_size);
    }
    return {MappedOutcome::complete};
  }

  const int input_;
  const int output_;
  const Settings& settings_;
  const srec::HeaderField& header_;
  const Layout layout_;
  const std::uint64_t batch_records_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> read_ahead_next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  // The records that one window's thread has read and the other has still
  // to take: at most one at each edge of a window being encoded, and one
  // behind the window last finished whose next is not begun yet.
  struct CrossingRecord {
    std::uint64_t key = no_record;
    std::size_t bytes = 0;
    std::uint8_t data[most_record_bytes];
  };
  std::mutex crossing_mutex_;
  CrossingRecord crossing_records_[2 * encoding_threads + 1];
  std::uint64_t failed_window_ = no_window;
  MappedResult failure_{MappedOutcome::complete};
};

MappedResult encode_into(int input, int output, const Settings& settings,
                         const srec::HeaderField& header, const Layout& layout,
                         unsigned threads) {
  if (const int error = platform::mapping::reserve(output, layout.total_text)) {
    return {platform::mapping::refused_here(error) ? MappedOutcome::not_taken
                                                   : MappedOutcome::write_failed,
            error};
  }
  Job job(input, output, settings, header, layout);
  // The first encoding_threads encode, the others read ahead.
  run_with_helpers(threads, [&job](unsigned i) {
    if (i < encoding_threads) {
      job.work();
    } else {
      job.read_ahead();
    }
  });
  MappedResult result = job.result();
  if (result.outcome != MappedOutcome::complete || !layout.input_ends_with_data) return result;

  // A file that grew since its size was taken: it changed, which the caller
  // tells from its size and time.
  std::uint8_t beyond;
  int error = 0;
  const std::optional<std::size_t> more =
      platform::mapping::read_at(input, &beyond, 1, layout.input_offset + layout.input_size, error);
  if (!more) return {MappedOutcome::read_failed, error};
  if (*more != 0) return {MappedOutcome::not_taken};
  return result;
}

}  // namespace

bool mapped_output_disabled() {
  return platform::test_hooks::requested("kestrin_test_streamed_output");
}

bool mapped_output_for_any_size() {
  return platform::test_hooks::requested("kestrin_test_mapped_output");
}

namespace {

MappedResult encode_laid_out(int input, int output, const Settings& settings,
                             const srec::HeaderField& header, const Layout& pieces,
                             const MappedTuning& tuning) {
  unsigned threads = tuning.threads
                         ? tuning.threads
                         : std::min(platform::mapping::usable_cores(), max_mapped_threads);
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, pieces.windows));

  const int mapped = platform::mapping::open_for_mapping(output);
  if (mapped < 0) return {MappedOutcome::not_taken};
  MappedResult result = encode_into(input, mapped, settings, header, pieces, threads);
  if (result.outcome == MappedOutcome::not_taken) {
    if (const int error = platform::mapping::make_empty(mapped)) {
      result = {MappedOutcome::write_failed, error};
    }
  }
  platform::mapping::close_descriptor(mapped);
  return result;
}

bool mapping_refused(int output, std::uint64_t input_size, const MappedTuning& tuning) {
  return mapped_output_disabled() || !platform::mapping::is_empty_regular_file(output) ||
         (input_size < tuning.smallest_input && !mapped_output_for_any_size());
}

}  // namespace

MappedResult encode_mapped(int input, int output, const Settings& settings,
                           const srec::HeaderField& header, std::uint64_t input_size,
                           const MappedTuning& tuning) {
  if (mapping_refused(output, input_size, tuning)) return {MappedOutcome::not_taken};
  const std::optional<std::uint64_t> input_offset = platform::mapping::current_offset(input);
  if (!input_offset) return {MappedOutcome::not_taken};
  const Layout pieces =
      layout_for(settings, header, input_size, *input_offset, tuning.window_text);
  return encode_laid_out(input, output, settings, header, pieces, tuning);
}

MappedResult encode_mapped_extent(int input, int output, const Settings& settings,
                                  const srec::HeaderField& header, const MappedExtent& extent,
                                  const MappedTuning& tuning) {
  if (mapping_refused(output, extent.length, tuning)) return {MappedOutcome::not_taken};
  Settings at_extent = settings;
  at_extent.start_address = extent.address;
  at_extent.format.pad = 0;
  Layout pieces = layout_for(at_extent, header, extent.length, extent.offset, tuning.window_text);
  pieces.termination = extent.termination;
  pieces.input_ends_with_data = false;
  return encode_laid_out(input, output, at_extent, header, pieces, tuning);
}


namespace {

// The records of one run of an image, laid out as a raw input's are: a
// first record that an alignment shortens, then records of record_length
// bytes, then a short one.
struct RunLayout {
  std::uint64_t address;      // of its first byte
  std::uint64_t head_bytes;   // of a first record shortened by alignment, or 0
  std::uint64_t full_records;
  std::uint64_t short_bytes;
  std::uint64_t text_begin;   // where its first record starts
  std::uint64_t grid_begin;   // where its records of record_length bytes start
  std::uint64_t text_end;
  // Intel HEX: the run's bytes, and the upper address bits written before it.
  std::uint64_t size = 0;
  std::uint16_t upper_before = 0;
};

// Encodes the windows of an image of several runs. Each window's thread
// reads the records it writes, those across its edges included.
class ImageJob {
 public:
  ImageJob(int output, const image::Image& image, std::span<image::RandomAccess* const> files,
           const Settings& settings, const srec::HeaderField& header,
           std::uint32_t termination, std::size_t window_text)
      : output_(output), image_(image), files_(files), format_(settings.format),
        ihex_(settings.records == Settings::Records::ihex), ihex_format_(ihex_format(settings)),
        header_(header), termination_(termination),
        length_(static_cast<std::uint64_t>(settings.format.record_length)),
        record_text_(srec::record_chars(settings.format, static_cast<std::size_t>(length_))) {
    format_.pad = 0;
    if (ihex_) {
      // Intel HEX: no header; each run's lines as ihex::run_text_size gives
      // them, the upper address bits carried from run to run.
      std::uint64_t at = 0;
      std::uint16_t upper = 0;
      for (const image::Run& run : image.runs()) {
        const std::uint64_t size = run.end - run.begin;
        const auto begin = static_cast<std::uint32_t>(run.begin);
        RunLayout laid{run.begin, 0, 0, 0, at, at, 0, size, upper};
        at += ihex::run_text_size(ihex_format_, upper, begin, size);
        laid.text_end = at;
        upper = ihex::upper_after(upper, begin, size);
        runs_.push_back(laid);
      }
      data_end_ = at;
      total_text_ = at + ihex::closing_chars(ihex_format_);
      const std::uint64_t page = platform::mapping::page_size();
      window_text_ = std::max<std::uint64_t>(1, (window_text + page - 1) / page) * page;
      windows_ = (total_text_ + window_text_ - 1) / window_text_;
      return;
    }
    std::uint64_t at = srec::header_chars(header, format_);
    header_text_ = at;
    for (const image::Run& run : image.runs()) {
      const std::uint64_t size = run.end - run.begin;
      const std::uint64_t first = srec::first_record_bytes(format_, static_cast<std::uint32_t>(run.begin));
      RunLayout laid{run.begin, first < length_ ? std::min(first, size) : 0, 0, 0, at, 0, 0};
      laid.full_records = (size - laid.head_bytes) / length_;
      laid.short_bytes = (size - laid.head_bytes) % length_;
      laid.grid_begin =
          at + (laid.head_bytes ? srec::record_chars(format_, static_cast<std::size_t>(laid.head_bytes)) : 0);
      at += srec::data_records_chars(format_, static_cast<std::uint32_t>(run.begin), size);
      laid.text_end = at;
      records_ += srec::data_record_count(format_, static_cast<std::uint32_t>(run.begin), size);
      runs_.push_back(laid);
    }
    data_end_ = at;
    total_text_ = at + srec::closing_chars(format_, records_);
    const std::uint64_t page = platform::mapping::page_size();
    window_text_ = std::max<std::uint64_t>(1, (window_text + page - 1) / page) * page;
    windows_ = (total_text_ + window_text_ - 1) / window_text_;
  }

  std::uint64_t total_text() const { return total_text_; }
  std::uint64_t windows() const { return windows_; }

  void work() {
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[batch_bytes]);
    if (!block) return;
    while (!stopped_.load(std::memory_order_relaxed)) {
      const std::uint64_t window = next_.fetch_add(1);
      if (window >= windows_) return;
      const MappedResult result = fill_window(window, block.get());
      if (result.outcome == MappedOutcome::complete) {
        done_.fetch_add(1);
      } else {
        const std::lock_guard lock(mutex_);
        if (window < failed_window_) {
          failed_window_ = window;
          failure_ = result;
        }
        stopped_.store(true);
      }
    }
  }

  MappedResult result() const {
    if (failed_window_ != no_window) return failure_;
    if (done_.load() != windows_) return {MappedOutcome::not_taken};
    return {MappedOutcome::complete};
  }

 private:
  static constexpr std::uint64_t no_window = std::numeric_limits<std::uint64_t>::max();

  struct Unmap {
    std::size_t length;
    void operator()(char* at) const { platform::mapping::unmap(at, length); }
  };

  // Reads and encodes `bytes` bytes from `address` into `text`.
  MappedResult encode(std::uint64_t address, std::size_t bytes, std::uint8_t* block, char* text,
                      std::size_t& text_size) {
    if (const auto failure = image::read_bytes(image_, files_, address, {block, bytes})) {
      return {MappedOutcome::read_failed, 0, failure->file};
    }
    std::uint32_t at = static_cast<std::uint32_t>(address);
    const srec::DataEncoding encoded = srec::encode_data_records(format_, at, {block, bytes}, text);
    if (encoded.address_overflow) return {MappedOutcome::address_overflow};
    text_size = encoded.text_size;
    return {MappedOutcome::complete};
  }

  // Reads and encodes the Intel HEX records of `bytes` bytes from data
  // offset `offset` of `run` (a record boundary) into `text`.
  MappedResult encode_ihex(const RunLayout& run, std::uint64_t offset, std::size_t bytes,
                           std::uint8_t* block, char* text, std::size_t& text_size) {
    const std::uint64_t address = run.address + offset;
    if (const auto failure = image::read_bytes(image_, files_, address, {block, bytes})) {
      return {MappedOutcome::read_failed, 0, failure->file};
    }
    ihex::Position position{static_cast<std::uint32_t>(address),
                            offset ? static_cast<std::uint16_t>((address - 1) >> 16)
                                   : run.upper_before};
    const ihex::DataEncoding encoded =
        ihex::encode_data_records(ihex_format_, position, {block, bytes}, text);
    if (encoded.address_overflow) return {MappedOutcome::address_overflow};
    text_size = encoded.text_size;
    return {MappedOutcome::complete};
  }

  // The Intel HEX lines of the window [window_begin, end) into `out`: for each run,
  // the record whose lines hold `at` found by searching the data offset
  // whose text comes before it, then whole records straight into the
  // window, a record across an edge into a line of which the window takes
  // its part, and the closing lines.
  MappedResult fill_ihex_window(std::uint64_t window_begin, std::uint64_t end, char* out,
                                std::uint8_t* block) {
    WindowText text{window_begin, window_begin, end, out};
    char line[most_record_text];
    auto run = std::upper_bound(runs_.begin(), runs_.end(), text.at,
                                [](std::uint64_t offset, const RunLayout& r) { return offset < r.text_end; });
    for (; text.at < end && run != runs_.end(); ++run) {
      const RunLayout& r = *run;
      const auto begin = static_cast<std::uint32_t>(r.address);
      const auto text_before = [&](std::uint64_t offset) {
        return r.text_begin + ihex::run_text_size(ihex_format_, r.upper_before, begin, offset);
      };
      const auto offset_at = [&](std::uint64_t text_offset, std::uint64_t most) {
        return last_offset_starting_by(text_offset, most, text_before);
      };
      while (text.at < end && text.at < r.text_end) {
        const std::uint64_t within = offset_at(text.at, r.size);
        const std::uint64_t record = ihex::records_before(ihex_format_, begin, within + 1) - 1;
        const std::uint64_t offset = ihex::record_offset(ihex_format_, begin, r.size, record);
        const std::uint64_t record_begin = text_before(offset);
        std::size_t text_size = 0;
        if (text.at == record_begin) {
          const std::uint64_t reach = offset_at(end, std::min(r.size, offset + batch_bytes));
          const std::uint64_t stop =
              reach == r.size
                  ? reach
                  : offset + ihex::whole_records(ihex_format_,
                                                 static_cast<std::uint32_t>(r.address + offset),
                                                 reach - offset);
          if (stop > offset) {
            const MappedResult step = encode_ihex(r, offset, static_cast<std::size_t>(stop - offset),
                                                  block, text.out, text_size);
            if (step.outcome != MappedOutcome::complete) return step;
            text.advance(text_size);
            continue;
          }
        }
        const std::uint64_t next = ihex::record_offset(ihex_format_, begin, r.size, record + 1);
        const MappedResult step =
            encode_ihex(r, offset, static_cast<std::size_t>(next - offset), block, line, text_size);
        if (step.outcome != MappedOutcome::complete) return step;
        text.copy_part(line, record_begin, text_size);
      }
    }
    if (text.at < end) {
      text.copy_part(line, data_end_, ihex::write_closing_records(line, ihex_format_, termination_));
    }
    return {MappedOutcome::complete};
  }

  MappedResult fill_window(std::uint64_t window, std::uint8_t* block) {
    const std::uint64_t window_begin = window * window_text_;
    const std::uint64_t end = std::min(window_begin + window_text_, total_text_);
    const std::size_t window_length = static_cast<std::size_t>(end - window_begin);
    int error = 0;
    char* const mapped =
        platform::mapping::map_for_writing(output_, window_begin, window_length, error);
    if (!mapped) {
      return {platform::mapping::refused_here(error) ? MappedOutcome::not_taken
                                                     : MappedOutcome::write_failed,
              error};
    }
    const std::unique_ptr<char, Unmap> unmap_later(mapped, Unmap{window_length});
    const int prepared = platform::mapping::prepare_for_writing(mapped, window_length);
    if (prepared != 0 && prepared != ENOSYS) return {MappedOutcome::write_failed, prepared};
    if (ihex_) return fill_ihex_window(window_begin, end, mapped, block);

    WindowText text{window_begin, window_begin, end, mapped};
    char line[srec::max_record_chars];
    if (text.at < header_text_) {
      text.copy_part(line, 0, srec::write_header_record(line, header_, format_));
    }
    // The first run that ends behind `at`.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), text.at,
                                [](std::uint64_t offset, const RunLayout& r) { return offset < r.text_end; });
    const std::uint64_t batch_records = std::max<std::uint64_t>(1, batch_bytes / length_);
    for (; text.at < end && run != runs_.end(); ++run) {
      std::size_t text_size = 0;
      if (text.at < run->grid_begin) {
        const MappedResult step =
            encode(run->address, static_cast<std::size_t>(run->head_bytes), block, line, text_size);
        if (step.outcome != MappedOutcome::complete) return step;
        text.copy_part(line, run->text_begin, text_size);
      }
      const std::uint64_t whole =
          end < run->grid_begin ? 0
                                : std::min((end - run->grid_begin) / record_text_, run->full_records);
      while (text.at < end && text.at < run->text_end) {
        const std::uint64_t record =
            std::min((text.at - run->grid_begin) / record_text_, run->full_records);
        const std::uint64_t record_begin = run->grid_begin + record * record_text_;
        const std::uint64_t address = run->address + run->head_bytes + record * length_;
        if (text.at == record_begin && record < whole) {
          const std::uint64_t records = std::min(whole - record, batch_records);
          const MappedResult step =
              encode(address, static_cast<std::size_t>(records * length_), block, text.out, text_size);
          if (step.outcome != MappedOutcome::complete) return step;
          text.advance(text_size);
          continue;
        }
        const std::uint64_t bytes = record < run->full_records ? length_ : run->short_bytes;
        const MappedResult step = encode(address, static_cast<std::size_t>(bytes), block, line, text_size);
        if (step.outcome != MappedOutcome::complete) return step;
        text.copy_part(line, record_begin, text_size);
      }
    }
    if (text.at < end) {
      text.copy_part(line, data_end_, srec::write_closing_records(line, format_, termination_, records_));
    }
    return {MappedOutcome::complete};
  }

  const int output_;
  const image::Image& image_;
  std::span<image::RandomAccess* const> files_;
  srec::RecordFormat format_;
  const bool ihex_;
  const ihex::RecordFormat ihex_format_;
  const srec::HeaderField& header_;
  const std::uint32_t termination_;
  const std::uint64_t length_;
  const std::uint64_t record_text_;
  std::vector<RunLayout> runs_;
  std::uint64_t header_text_ = 0;
  std::uint64_t data_end_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t total_text_ = 0;
  std::uint64_t window_text_ = 0;
  std::uint64_t windows_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::uint64_t failed_window_ = no_window;
  MappedResult failure_{MappedOutcome::complete};
};

}  // namespace

MappedResult encode_mapped_image(int output, const image::Image& image,
                                 std::span<image::RandomAccess* const> files,
                                 const Settings& settings, const srec::HeaderField& header,
                                 std::uint32_t termination, const MappedTuning& tuning) {
  if (mapping_refused(output, image.size(), tuning)) return {MappedOutcome::not_taken};
  const int mapped = platform::mapping::open_for_mapping(output);
  if (mapped < 0) return {MappedOutcome::not_taken};
  ImageJob placed(mapped, image, files, settings, header, termination, tuning.window_text);
  MappedResult result{MappedOutcome::complete};
  if (const int error = platform::mapping::reserve(mapped, placed.total_text())) {
    result = {platform::mapping::refused_here(error) ? MappedOutcome::not_taken
                                                     : MappedOutcome::write_failed,
              error};
  } else {
    unsigned threads = tuning.threads ? tuning.threads
                                      : std::min(platform::mapping::usable_cores(), encoding_threads);
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, placed.windows()));
    run_with_helpers(threads, [&placed](unsigned) { placed.work(); });
    result = placed.result();
  }
  if (result.outcome == MappedOutcome::not_taken) {
    if (const int error = platform::mapping::make_empty(mapped)) {
      result = {MappedOutcome::write_failed, error};
    }
  }
  platform::mapping::close_descriptor(mapped);
  return result;
}

}  // namespace kestrin::run
