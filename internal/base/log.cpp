// The standard and the levelled logger.

#include "base/log.h"

#include "base/text.h"

#include <unistd.h>

#include <cstdlib>

namespace tessellon::log {

namespace {

// Taken from the steady clock, so that setting the system time cannot disturb the elapsed seconds
// shown on a terminal.
const auto kProgramStart = std::chrono::steady_clock::now();

std::string_view levelName(Level level) {
  switch (level) {
  case Level::kError: return "error";
  case Level::kWarning: return "warning";
  case Level::kInfo: return "info";
  case Level::kDebug: return "debug";
  }
  return "unknown";
}

// ANSI foreground codes: 31 red, 33 yellow, 36 cyan, 37 white.
int levelColour(Level level) {
  switch (level) {
  case Level::kError: return 31;
  case Level::kWarning: return 33;
  case Level::kInfo: return 36;
  case Level::kDebug: return 37;
  }
  return 0;
}

// An empty value needs no quotes and gives a bare "key=". A time is always quoted, since it
// contains colons.
bool needsQuoting(std::string_view value) {
  for (const char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void appendPair(std::string& out, std::string_view key, std::string_view value) {
  // The separator depends on `out` being empty, so a line must start from an empty string.
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  out += needsQuoting(value) ? Quote(value) : std::string(value);
}

std::tm localTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

void writeToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

} // namespace

Logger& Default() {
  static Logger logger;
  return logger;
}

void Logger::Log(Level level, std::string_view message) {
  // Checked here too, for callers that come directly and not through Debugf or Warnf, which test
  // first only to save the formatting.
  if (!Enabled(level)) return;
  std::string line;
  // A sink takes precedence over the terminal check and receives the plain form, line feed
  // included, wherever standard error leads.
  if (sink_) {
    sink_(FormatPlainLine(level, message, std::time(nullptr)));
    return;
  }
  if (::isatty(STDERR_FILENO) == 1) {
    const auto elapsed = std::chrono::steady_clock::now() - kProgramStart;
    line = FormatTerminalLine(level, message, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  } else {
    line = FormatPlainLine(level, message, std::time(nullptr));
  }
  writeToStandardError(line);
}

std::string FormatTerminalLine(Level level, std::string_view message, long long secondsSinceStart) {
  // "warning" becomes "WARN" and "error" becomes "ERRO".
  const std::string name = ToUpperAscii(std::string(levelName(level).substr(0, 4)));
  // One line, as the key=value form quotes it: a control character in a
  // name or path the message carries is shown escaped.
  std::string padded = EscapeControls(message);
  std::size_t characters = 0;
  for (const char c : padded) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts once and accented text
    // still lines up.
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++characters;
  }
  // Without the test, a message over 44 characters would wrap the unsigned subtraction to a huge
  // count.
  if (characters < 44) padded.append(44 - characters, ' ');
  return fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] {}\n", levelColour(level), name, secondsSinceStart, padded);
}

std::string FormatRfc3339(std::time_t when) {
  const std::tm local = localTime(when);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(buffer) + "Z";
  // The sign is written separately, so the divisions work on a positive number: -12600 seconds
  // gives 3 hours and 1800 / 60 = 30 minutes, "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02d}:{:02d}", buffer, offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

std::string FormatPlainLine(Level level, std::string_view message, std::time_t when) {
  std::string line;
  appendPair(line, "time", FormatRfc3339(when));
  appendPair(line, "level", levelName(level));
  appendPair(line, "msg", message);
  line += '\n';
  return line;
}

std::string FormatStandardLine(std::string_view message, std::time_t when) {
  const std::tm local = localTime(when);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = buffer;
  // The message may span lines by design (the parser's suggestions); any
  // other control character in it is escaped.
  line += EscapeControls(message, Layout::kKept);
  // The date prefix keeps `line` from being empty here, even for an empty message. A message that
  // already ends in a line feed gets no second one.
  if (line.back() != '\n') line += '\n';
  return line;
}

// Goes straight to standard error: neither the threshold nor the sink of the levelled logger
// applies.
void Print(std::string_view message) { writeToStandardError(FormatStandardLine(message, std::time(nullptr))); }

} // namespace tessellon::log
