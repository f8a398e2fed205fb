#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "about/registry.h"

namespace about {

// Desktop system-information programs, most preferred first.
inline constexpr std::string_view kSysInfoPrograms[] = {
    "hardinfo2", "hardinfo", "kinfocenter", "lshw-gtk", "cpu-x", "i-nex",
};

// The first program of kSysInfoPrograms found as an executable file in the directories of
// `searchPath` (a PATH-style list separated by ':'), as a full path. Relative and empty entries
// are skipped, since the result must not depend on the working directory.
std::optional<std::string> findSysInfoProgram(std::string_view searchPath);

// Linux has no registry. This read-only view holds the one value the About dialog reads first:
// "PATH" under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Shared Tools\MSINFO, the full path of the
// system-information program found on `searchPath`, as a REG_SZ. Like Windows' own value it is
// the bare path, unquoted, which the launcher starts as one file. Every other key and value is
// absent, and so is that one when no such program is installed.
class MachineRegistry : public Registry {
  public:
    explicit MachineRegistry(std::string searchPath) : searchPath_(std::move(searchPath)) {}

    long openKey(RegHandle root, const std::string& subKey, std::uint32_t options,
                 std::uint32_t access, RegHandle& key) override;
    long queryValue(RegHandle key, const std::string& name, std::uint32_t& type,
                    unsigned char* data, std::uint32_t& size) override;
    long closeKey(RegHandle key) override;

  private:
    std::string searchPath_;
    std::set<RegHandle> open_;
    RegHandle next_ = 1;
};

}  // namespace about
