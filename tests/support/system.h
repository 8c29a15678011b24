#pragma once
// What differs between the systems the tests run on, behind one interface:
// the environment, descriptors for redirecting standard output, and the
// texts and variables that are the system's own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets the variable (UTF-8), or removes it for nullopt, where both the C
// library and the system's own environment see it.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// Sets an environment variable, or removes it (nullopt), while the object
// lives; the value from before comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Changes the value again; the one from before the first still comes back.
  void set(const std::optional<std::string>& value) const { setEnv(name_, value); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A pipe's two descriptors in binary mode: [0] reads, [1] writes. Throws when none can be made.
struct Pipe {
  int fds[2] = {-1, -1};
};
Pipe makePipe();

// Opens `file` for writing in binary mode, created or emptied; throws when it cannot.
int openForWriting(const std::filesystem::path& file);

// Closes a descriptor.
void closeFd(int fd);

// Reads a descriptor to its end.
std::string readAll(int fd);

// Runs `body` with descriptor 1 (and so stdout) sent to `fd`, as a shell
// redirect would, and gives back its result; stdout is flushed on both sides.
int withStdoutOn(int fd, const std::function<int()>& body);

// What `body` returned and what it wrote on standard output, sent to a file
// in binary mode, so the bytes are exactly what a redirect would get.
struct Captured {
  int status = -1;
  std::string out;
};
Captured captureStdout(const std::function<int()>& body);

// Stands in for the desktop's opener while it lives: each file it is asked
// to open is logged. Windows has no stand-in (ShellExecuteW's handler is the
// user's file association, which a test must not change): there opened() is
// always empty, and an attempt to open shows in the command's output instead,
// as Wine has no application for workbooks and says so.
class OpenerStandIn {
 public:
  // Keeps its script and log in `folder`.
  explicit OpenerStandIn(const std::filesystem::path& folder);
  // The files opened so far, sorted, once `count` have come or after a
  // while (openers run detached).
  [[nodiscard]] std::vector<std::string> opened(std::size_t count) const;
  // Forgets what was opened so far.
  void forget() const;
  // Takes the opener away, so that starting one fails.
  void takeAway() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
  ScopedEnv path_;
};

// Makes `at` a link to the folder `target`: a symbolic link, or on Windows
// a junction, which any user may make; false where the system cannot.
bool makeFolderLink(const std::filesystem::path& at, const std::filesystem::path& target);

// Makes `at` a symbolic link to the file `target`; false where the system cannot.
bool makeFileLink(const std::filesystem::path& at, const std::filesystem::path& target);

// The reason to give when a test skips for want of links.
inline constexpr const char* kNoLinksHere = "this system makes no junctions or symbolic links (Wine cannot)";

// The variable that says where the per-user cache folder is (the folder
// celdo's own lives in): XDG_CACHE_HOME, or LocalAppData on Windows.
extern const char* const kCacheHomeVariable;

// A value of kCacheHomeVariable (nullopt: unset) with which there is no
// cache folder, and the reason given for it.
struct RefusedCacheHome {
  std::optional<std::string> value;
  std::string reason;
};
RefusedCacheHome refusedCacheHome();

// The system's words for a missing file and for a file where a folder
// should be, as they end celdo's error messages.
extern const std::string kNoSuchFileText;
extern const std::string kNotAFolderText;

}  // namespace testsupport
