/*
 * Records the codes a failed call leaves behind and later turns them into text.
 * last_system_error() has to run before any other call that could change errno or the Windows
 * code; system_reason() works from that copy, so it can be called later.
 */
#include "cli/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

SystemError last_system_error() {
  SystemError error;
  error.number = errno;
#ifdef _WIN32
  error.windows = GetLastError();
#endif
  return error;
}

namespace {

// The C library's words for errno.
std::string errno_text(int number) {
  return number != 0 ? std::strerror(number) : "Unknown error";
}

}  // namespace

std::string system_reason(const SystemError& error) {
#ifndef _WIN32
  return errno_text(error.number);
#else
  std::string text;
  if (error.windows != 0) {
    wchar_t* wide = nullptr;
    // With the allocate flag the system makes the buffer and stores its address in wide, hence the
    // cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.windows), 0, reinterpret_cast<wchar_t*>(&wide), 0,
        nullptr);
    if (length > 0 && wide != nullptr) {
      // This first call only measures: length is passed explicitly, so size counts no terminator.
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
      if (size > 0) {
        text.assign(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr,
                            nullptr);
      }
    }
    if (wide != nullptr) LocalFree(wide);
  }
  // Windows ends its messages with a full stop and a line break.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // Without a usable Windows message, errno's text stands in.
  return text.empty() ? errno_text(error.number) : text;
#endif
}

void say_why(const char* program, const std::string& name, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), why.c_str());
}
