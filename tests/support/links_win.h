#pragma once
// Making the Windows forms of a link, for tests that check they are never
// followed. Each says whether it worked: Wine makes neither.

#include <filesystem>

#include "system.h"

namespace testsupport {

// Makes `at` (a new folder) a junction to the folder `target`.
bool makeJunction(const std::filesystem::path& at, const std::filesystem::path& target);

// Makes a symbolic link at `at` to `target`, a folder link when `folder`
// (without the privilege, Windows allows one in developer mode only).
bool makeSymbolicLink(const std::filesystem::path& at, const std::filesystem::path& target, bool folder);

}  // namespace testsupport
