/*
 * Runs the program at CELDO_BINARY_PATH as a child process, feeds it the stdin text and returns
 * its exit status with what it wrote to both outputs. Three pipes carry the streams, and the child
 * is waited for only after both outputs reach their end.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "fixtures.h"

extern char** environ;

namespace testsupport {

RunResult runCeldo(const std::vector<std::string>& args, const std::string& stdinText) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The child keeps only descriptors 0 to 2; holding the write end of its own stdin would stop it
  // from ever seeing end of input.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> argvStore{CELDO_BINARY_PATH};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvStore, which must not change until the spawn.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held these write ends, its reads would never report end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  RunResult result;
  // Feed stdin and drain both outputs concurrently so that no pipe fills up.
  std::thread feeder([&] {
    std::size_t off = 0;
    while (off < stdinText.size()) {
      const ssize_t n = write(inPipe[1], stdinText.data() + off, stdinText.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Tells the child that its input has ended.
    close(inPipe[1]);
  });
  auto drain = [](int fd, std::string& into) {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0)
        into.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        break;
    }
    close(fd);
  };
  std::thread errReader([&] { drain(errPipe[0], result.err); });
  drain(outPipe[0], result.out);
  errReader.join();
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported as in a shell: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testsupport
