#include "system.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "fixtures.h"

namespace testsupport {

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

Pipe makePipe() {
  Pipe p;
  if (::pipe(p.fds) != 0) throw std::runtime_error("pipe failed");
  return p;
}

int openForWriting(const std::filesystem::path& file) {
  // Close-on-exec keeps this descriptor out of started programs; a copy made with dup2 does not
  // carry the flag, so a redirected descriptor 1 is still inherited.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  return fd;
}

OpenerStandIn::OpenerStandIn(const std::filesystem::path& folder)
    : folder_(folder), log_(folder / "opened.log"), path_("PATH", (folder / "bin").string() + ":/usr/bin:/bin") {
  // The script appends one line per argument, so a file name holding a line break would count as
  // two.
  writeFile(folder / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_.string() + "'\n");
  std::filesystem::permissions(folder / "bin/xdg-open", std::filesystem::perms(0755));
}

std::vector<std::string> OpenerStandIn::opened(std::size_t count) const {
  std::vector<std::string> lines;
  // Up to 500 rounds of 10 ms, about five seconds; after that whatever has come is returned, even
  // if fewer than count.
  for (int i = 0; i < 500; ++i) {
    lines.clear();
    const std::string text = std::filesystem::exists(log_) ? readFile(log_) : "";
    // Only text up to a line break counts, so a line still being written waits for the next round.
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
      lines.push_back(text.substr(s, e - s));
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Detached openers may finish in any order, so tests get a sorted list.
  std::ranges::sort(lines);
  return lines;
}

void OpenerStandIn::forget() const { std::filesystem::remove(log_); }

// Replaces the whole PATH, /usr/bin and /bin included, so a real opener there is not found either.
void OpenerStandIn::takeAway() const { path_.set((folder_ / "nowhere").string()); }

bool makeFolderLink(const std::filesystem::path& at, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, at, ec);
  return !ec;
}

bool makeFileLink(const std::filesystem::path& at, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, at, ec);
  return !ec;
}

const char* const kCacheHomeVariable = "XDG_CACHE_HOME";

// A relative value is refused rather than ignored, so that a typo does not
// send the cache somewhere unexpected.
RefusedCacheHome refusedCacheHome() { return {"relative", "path in $XDG_CACHE_HOME is relative"}; }

const std::string kNoSuchFileText = "No such file or directory";
const std::string kNotAFolderText = "Not a directory";

}  // namespace testsupport
