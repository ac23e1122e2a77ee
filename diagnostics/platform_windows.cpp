// Windows: the documents folder from the shell, then the ones under OneDrive, USERPROFILE and
// PUBLIC. Paths are UTF-8 inside the monitor and UTF-16 at every file call, so a user name or
// folder outside the ANSI code page still works.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "diagnostics/system.h"

namespace diag {
namespace {

// UTF-8 when the bytes are valid UTF-8, else text of the ANSI code page. Written into `wide`,
// whose storage is reused, so the switch's look at the marker files every few seconds allocates
// nothing once the buffer has grown.
void Widen(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return;
  const int size = static_cast<int>(text.size());
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int length = MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) {
    page = CP_ACP;
    flags = 0;
    length = MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
  }
  if (length <= 0) return;
  wide.resize(static_cast<size_t>(length));
  MultiByteToWideChar(page, flags, text.data(), size, &wide[0], length);
}

// A path in UTF-16 for one file call, in this thread's reused buffer.
const wchar_t* WidePath(const std::string& path) {
  thread_local std::wstring buffer;
  Widen(path, buffer);
  return buffer.c_str();
}

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

class WindowsSystem : public System {
 public:
  double Now() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
  }
  std::string LocalTime() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
  }
  // The process environment itself (not the C runtime's copy), in UTF-16.
  bool Env(const char* name, std::string& value) override {
    std::wstring key;
    Widen(name, key);
    // Another thread may change the variable between the call that sizes the buffer and the one
    // that fills it: the second answers the size it needs when the value grew, 0 when it
    // vanished, so it is asked again (a few times, then taken as absent).
    std::wstring wide;
    for (int attempt = 0; attempt < 4; ++attempt) {
      SetLastError(ERROR_SUCCESS);
      const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
      if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value.clear();
        return true;
      }
      wide.assign(size, L'\0');
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(key.c_str(), &wide[0], size);
      if (length < size) {  // the value and its terminator fitted: length characters
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value = Utf8(wide.c_str(), static_cast<int>(length));
        return true;
      }
    }
    return false;
  }
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(WidePath(path)) != INVALID_FILE_ATTRIBUTES;
  }
  bool Append(const std::string& path, const std::string& text) override {
    std::FILE* file = _wfopen(WidePath(path), L"ab");
    if (!file) return false;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return true;
  }
};

// base + "\" + name + "\", without doubling a separator the base already ends with.
std::string Folder(std::string base, const char* name) {
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + name + '\\';
}

// The user's documents folder as the shell names it, or empty. shell32 is loaded only for this
// one call, so the library imports nothing beyond what every process has.
std::string ShellDocuments() {
  using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (!shell) return std::string();
  std::string folder;
  if (auto get = reinterpret_cast<GetFolderPath>(
          reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(get(nullptr, 5 /* CSIDL_PERSONAL */, nullptr, 0, path)))
      folder = Utf8(path, static_cast<int>(wcsnlen(path, MAX_PATH)));
  }
  FreeLibrary(shell);
  return folder;
}

}  // namespace

System& HostSystem() {
  static WindowsSystem system;
  return system;
}

std::vector<std::string> CandidateFolders(System& system) {
  static const std::string documents = ShellDocuments();  // looked up once per process
  std::vector<std::string> folders;
  if (!documents.empty()) folders.push_back(Folder(documents, "VexFX"));
  std::string value;
  // An empty value names no folder (it would put the log at the root of the drive).
  for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
    if (system.Env(name, value) && !value.empty()) folders.push_back(Folder(Folder(value, "Documents"), "VexFX"));
  }
  return folders;
}

}  // namespace diag
