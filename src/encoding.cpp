#include "encoding.h"

#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <fcntl.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace encoding {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

enum class ByteOrder { big_endian, little_endian };

// The Encoding Standard's UTF-16 decoder: an unpaired surrogate becomes
// U+FFFD and the following unit is read afresh; a trailing odd byte or lead
// surrogate at the end becomes one U+FFFD.
std::string decode_utf16(std::string_view bytes, ByteOrder order) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::optional<char16_t> lead_surrogate;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    auto first = static_cast<unsigned char>(bytes[i]);
    auto second = static_cast<unsigned char>(bytes[i + 1]);
    auto unit = static_cast<char16_t>(order == ByteOrder::big_endian ? (first << 8) | second
                                                                     : (second << 8) | first);
    bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead_surrogate) {
      char16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (is_trail) {
        util::append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out += k_replacement;
    }
    if (is_lead) {
      lead_surrogate = unit;
    } else if (is_trail) {
      out += k_replacement;
    } else {
      util::append_utf8(out, unit);
    }
  }
  if (lead_surrogate || i < bytes.size()) out += k_replacement;
  return out;
}

// windows-1252 as the Encoding Standard indexes it: 0x80..0x9F map to these
// code points (the five holes keep their C1 code point, e.g. 0x81 → U+0081);
// every other byte is its own code point.
constexpr std::array<char16_t, 32> k_windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    auto b = static_cast<unsigned char>(byte);
    util::append_utf8(out, b >= 0x80 && b <= 0x9F ? k_windows_1252_high[b - 0x80] : b);
  }
  return out;
}

// The Encoding Standard's decode: a byte-order mark at the start picks the
// encoding of the rest, otherwise `fallback` applies.
std::string decode_with_bom_sniffing(std::string_view bytes, ByteOrder fallback) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), ByteOrder::big_endian);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), ByteOrder::little_endian);
  return decode_utf16(bytes, fallback);
}

}  // namespace

bool is_binary_content(std::string_view bytes) {
  std::string_view sample = bytes.substr(0, BINARY_PROBE_SIZE);
  // UTF-16 text is half zero bytes; its byte-order mark vouches for it.
  if (sample.starts_with("\xFF\xFE") || sample.starts_with("\xFE\xFF")) return false;
  auto zeros = static_cast<std::size_t>(std::ranges::count(sample, '\0'));
  return zeros > std::max<std::size_t>(4, sample.size() / 200);
}

util::Result<std::string> decode_text(std::string bytes) {
  std::string_view view = bytes;
  if (view.starts_with("\xEF\xBB\xBF")) {
    if (auto error = util::validate_utf8(view.substr(3))) {
      return util::fail("Invalid UTF-8 after BOM: " + error->describe());
    }
    bytes.erase(0, 3);
    return bytes;
  }
  if (view.starts_with("\xFE\xFF")) {
    return decode_with_bom_sniffing(view.substr(2), ByteOrder::big_endian);
  }
  if (view.starts_with("\xFF\xFE")) {
    return decode_with_bom_sniffing(view.substr(2), ByteOrder::little_endian);
  }
  if (!util::validate_utf8(view)) return bytes;
  return decode_windows_1252(view);
}

util::Result<bool> is_binary_file(const std::filesystem::path& path) {
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return util::fail("Failed to open file: " + util::os_error_text(errno));
  // The sample keeps the test cheap whatever the file's size.
  auto sample = util::read_fd_bytes(file.get(), util::FileKinds::Any, BINARY_PROBE_SIZE);
  if (!sample) return util::fail("Failed to read file: " + sample.error().text);
  return is_binary_content(*sample);
}

util::Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = util::read_file_bytes(path);
  if (!bytes) return util::fail("Failed to read file: " + bytes.error().text);
  return decode_text(std::move(*bytes));
}

std::string lower_case_name(std::string_view name) {
  std::string lowered(name);
  if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
  }
  // Full Unicode lower-casing, independent of the user's locale (a final
  // sigma becomes "ς", "İ" becomes "i̇").
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  lowered.clear();
  text.toUTF8String(lowered);
  return lowered;
}

}  // namespace encoding
