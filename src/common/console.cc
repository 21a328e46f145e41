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

// How many bytes from `at` make a well-formed UTF-8 sequence of more than one
// byte: none for an overlong form, a surrogate or a code beyond U+10FFFF
// (the leads from 0xF5 up among them), which no decoder should take for a
// character.
std::size_t utf8_size(std::string_view text, std::size_t at) {
  const unsigned char lead = byte_at(text, at);
  const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (size == 0 || lead > 0xF4 || at + size > text.size()) {
    return 0;
  }
  char32_t code = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = byte_at(text, at + i);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    code = code << 6 | (next & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  bool well_formed =
      code >= least[size] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  return well_formed ? size : 0;
}

bool is_c1(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0;
}

// How the console shows a control: caret form for C0 and DEL, the code of
// the character for C1, `last` being its last byte in either encoding.
void show_control(unsigned char last, std::string& shown) {
  const char* const digits = "0123456789abcdef";
  if (is_c1(last)) {
    shown += "\\x";
    shown += digits[last >> 4];
    shown += digits[last & 0xF];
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
  std::size_t size = utf8_size(text, at);
  if (size == 0) {
    return {1, is_c1(lead)};
  }
  return {size, lead == 0xC2 && is_c1(byte_at(text, at + 1))};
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
      show_control(byte_at(text, at + c.size - 1), shown);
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
  return std::strerror(errno);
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
