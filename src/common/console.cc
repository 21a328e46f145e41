#include "common/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace autoreg {

namespace {

// The program's own line ends stay line ends.
bool shown_as_is(unsigned char byte) {
  return !is_control_byte(byte) || byte == '\n';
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

std::string caret_form(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (shown_as_is(byte)) {
      shown += c;
    } else {
      shown += '^';
      shown += byte == 127 ? '?' : static_cast<char>(byte + 64);
    }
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
