#include "common/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace autoreg {

namespace {

unsigned char byte_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// A well-formed UTF-8 sequence of more than one byte: its size and the code
// it stands for.
struct Decoded {
  std::size_t size;
  char32_t code;
};

// The sequence from `at`; of size 0 for an overlong form, a surrogate or a
// code beyond U+10FFFF (the leads from 0xF5 up among them), which no decoder
// should take for a character.
Decoded utf8_at(std::string_view text, std::size_t at) {
  const unsigned char lead = byte_at(text, at);
  const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (size == 0 || lead > 0xF4 || at + size > text.size()) {
    return {0, 0};
  }
  char32_t code = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = byte_at(text, at + i);
    if ((next & 0xC0) != 0x80) {
      return {0, 0};
    }
    code = code << 6 | (next & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  bool well_formed =
      code >= least[size] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  return well_formed ? Decoded{size, code} : Decoded{0, 0};
}

bool is_c1(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0;
}

// The controls that reorder what a terminal shows around them, so that a
// reply could make its text read otherwise than it stands.
bool is_bidirectional(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_hex(unsigned long value, int digits, const char* alphabet,
                std::string& shown) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    shown += alphabet[(value >> shift) & 0xF];
  }
}

// How the console shows the control of `size` bytes at `at`: "\\u" and its
// code for a bidirectional one, caret form for C0 and DEL, and "\\x" and the
// code for C1 (in either encoding, the code being its last byte).
void show_control(std::string_view text, std::size_t at, std::size_t size,
                  std::string& shown) {
  const unsigned char last = byte_at(text, at + size - 1);
  const char32_t code = size > 1 ? utf8_at(text, at).code : 0;
  if (is_bidirectional(code)) {
    shown += "\\u";
    append_hex(code, 4, "0123456789ABCDEF", shown);
  } else if (is_c1(last)) {
    shown += "\\x";
    append_hex(last, 2, "0123456789abcdef", shown);
  } else {
    shown += '^';
    shown += last == 127 ? '?' : static_cast<char>(last + 64);
  }
}

}  // namespace

void say_list(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (size <= 0) {
    return;
  }
  std::vector<char> text(static_cast<std::size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  console().put(
      caret_form(std::string_view(text.data(), static_cast<std::size_t>(size))));
}

bool is_control_byte(unsigned char byte) {
  return (byte < 32 && byte != '\t') || byte == 127;
}

Character character_at(std::string_view text, std::size_t at) {
  const unsigned char lead = byte_at(text, at);
  if (lead < 0x80) {
    return {1, is_control_byte(lead)};
  }
  Decoded decoded = utf8_at(text, at);
  if (decoded.size == 0) {
    return {1, is_c1(lead)};
  }
  bool c1 = decoded.code >= 0x80 && decoded.code < 0xA0;
  return {decoded.size, c1 || is_bidirectional(decoded.code)};
}

bool holds_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Character c = character_at(text, at);
    if (c.control) {
      return true;
    }
    at += c.size;
  }
  return false;
}

std::string caret_form(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Character c = character_at(text, at);
    // The program's own line ends stay line ends.
    if (c.control && text[at] != '\n') {
      show_control(text, at, c.size, shown);
    } else {
      shown.append(text, at, c.size);
    }
    at += c.size;
  }
  return shown;
}

TextWriter& console() {
  static TextWriter writer(
      [](const char* data, std::size_t size) {
        return platform::write_all(platform::kStdout, data, size);
      },
      platform::line_end());
  return writer;
}

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_list(format, args);
  va_end(args);
}

void fail(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_list(format, args);
  va_end(args);
  throw RunEnd{status};
}

std::string system_error() {
  return platform::error_text(errno);
}

void Steps::check(bool step_ok) {
  if (ok && !step_ok) {
    ok = false;
    error = errno;
    reason = system_error();
  }
}

std::string about(const std::string& file) {
  return about(file, system_error());
}

std::string about(const std::string& file, const std::string& reason) {
  return file + " (" + reason + ")";
}

}  // namespace autoreg
