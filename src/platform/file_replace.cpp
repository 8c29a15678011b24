#include "platform/file_replace.h"

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "platform/file_replace_detail.h"

namespace celdo {

namespace detail {

std::string randomPart() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
  std::string part(6, ' ');
  for (char& ch : part) ch = kChars[pick(generator)];
  return part;
}

std::unexpected<Error> changedMeanwhile(const std::filesystem::path& path) {
  return fail("rename " + path.string() + ": the file changed since it was read");
}

}  // namespace detail

std::unexpected<Error> failSystem(std::string_view op, const std::filesystem::path& path, int err) {
  std::string text = std::strerror(err);
  // The C library capitalises its texts; tools print them in lower case, but
  // an acronym such as "RFS specific error" keeps its letters.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string message(op);
  message += ' ';
  message += path.string();
  message += ": ";
  message += text;
  return fail(std::move(message));
}

}  // namespace celdo
