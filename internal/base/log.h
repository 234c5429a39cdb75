#pragma once

// The two loggers: the standard logger's dated lines and the levelled logger's
// terminal and key=value lines.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tessellon::log {

// Severity of a levelled log line, most severe first.
enum class Level { kError, kWarning, kInfo, kDebug };

// The levelled logger shared by the manifest and package-resolution code.
// Its threshold is information for the whole run: warnings show, debug
// lines never do. Tests may redirect it and lower the threshold.
class Logger {
public:
  using Sink = std::function<void(std::string_view line)>;

  // Writes one line when `level` passes the threshold.
  void Log(Level level, std::string_view message);
  [[nodiscard]] bool Enabled(Level level) const { return level <= threshold_; }

  // For tests: capture lines instead of writing them to standard error, and
  // choose the threshold. An empty sink restores standard error.
  void SetSink(Sink sink) { sink_ = std::move(sink); }
  void SetThreshold(Level level) { threshold_ = level; }

private:
  Level threshold_ = Level::kInfo;
  Sink sink_;
};

// The process-wide levelled logger.
Logger& Default();

template <class... Args> void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (Default().Enabled(Level::kDebug)) Default().Log(Level::kDebug, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args> void Warnf(fmt::format_string<Args...> format, Args&&... args) {
  if (Default().Enabled(Level::kWarning)) {
    Default().Log(Level::kWarning, fmt::format(format, std::forward<Args>(args)...));
  }
}

// A levelled line for a terminal: the level's name cut to four capitals in
// colour, the whole seconds since start as "[0000]", a blank and the message
// padded to 44 characters (its control characters escaped first), then a
// line feed.
[[nodiscard]] std::string FormatTerminalLine(Level level, std::string_view message, long long secondsSinceStart);

// A levelled line for a file or pipe: time="RFC 3339 local time" level=warning
// msg=..., each value quoted when it holds a character other than ASCII
// letters, digits and + - . / @ ^ _, then a line feed.
[[nodiscard]] std::string FormatPlainLine(Level level, std::string_view message, std::time_t when);

// The RFC 3339 text of a local time, with "Z" for a zero offset.
[[nodiscard]] std::string FormatRfc3339(std::time_t when);

// The standard logger's line: "2025/01/31 14:05:09 message", ending in one
// line feed; the message's control characters other than line feeds and
// tabs are escaped.
[[nodiscard]] std::string FormatStandardLine(std::string_view message, std::time_t when);

// Writes a standard logger line to standard error.
void Print(std::string_view message);

} // namespace tessellon::log
