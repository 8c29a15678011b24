#include "platform/open_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace celdo {

namespace {

// The opener reads a leading "-" as an option and "name:" as a URL scheme;
// an absolute path is always taken as a plain file name.
Result<std::string> absolutePath(const std::string& path) {
  if (path.empty()) return fail("empty path");
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  return abs.string();
}

}  // namespace

namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

struct SpawnActions {
  posix_spawn_file_actions_t value{};
  SpawnActions() { posix_spawn_file_actions_init(&value); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t value{};
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

}  // namespace

Result<void> openFile(const std::string& path) {
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());

  // Everything the middle process needs is prepared here: after fork it only
  // spawns and exits.
  std::string opener = kOpener;
  char* argv[] = {opener.data(), abs->data(), nullptr};

  // The opener must not write over the viewer that starts right after it.
  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0);

  // Its own session, so that closing the terminal or Ctrl-C here leaves the
  // application running; default signal handling whatever this process set up.
  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr.value, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr.value, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr.value, &defaults);

  // The opener is started by a short-lived middle process, so it is adopted by
  // init and never becomes our zombie; the middle one reports the spawn result.
  // Buffered output would otherwise be in the middle process too, and
  // written twice should anything there flush it.
  std::fflush(nullptr);
  const pid_t middle = ::fork();
  if (middle < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (middle == 0) {
    pid_t child = 0;
    const int rc = posix_spawnp(&child, argv[0], &actions.value, &attr.value, argv, environ);
    _exit(rc > 0 && rc < 256 ? rc : (rc == 0 ? 0 : 255));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return {};  // reaped elsewhere: the outcome is unknown, not a failure
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const int err = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return fail(std::string("cannot start ") + kOpener + ": " +
              (err != 0 && err != 255 ? std::strerror(err) : "unknown error"));
}

}  // namespace celdo
