#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace about {

// Handles are wide enough for a native key handle; the predefined roots are 32-bit values.
using RegHandle = std::uintptr_t;

// Windows' headers define HKEY_LOCAL_MACHINE, REG_SZ and friends as macros, so the constants
// carry names of their own.
inline constexpr RegHandle kHKeyLocalMachine = 0x80000002;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;
// Query and set value, create and enumerate subkeys, notify, create link, read control.
inline constexpr std::uint32_t kKeyAccess = 0x2003F;

inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorMoreData = 234;

// The three registry calls the lookup relies on, with Windows' result codes and buffer rules.
class Registry {
  public:
    virtual ~Registry() = default;

    // Opens `subKey` under `root`; on success `key` receives a handle that closeKey releases.
    virtual long openKey(RegHandle root, const std::string& subKey, std::uint32_t options,
                         std::uint32_t access, RegHandle& key) = 0;

    // Reads the value `name` into `data`, whose capacity `size` gives on entry. On return `size`
    // holds the value's byte count; a value larger than the capacity gives kErrorMoreData and
    // copies nothing. A null `data` only reports the size.
    virtual long queryValue(RegHandle key, const std::string& name, std::uint32_t& type,
                            unsigned char* data, std::uint32_t& size) = 0;

    virtual long closeKey(RegHandle key) = 0;
};

// The registry of this machine: Windows' own, or a read-only view built from the machine where
// there is none.
std::unique_ptr<Registry> machineRegistry();

// Raised for a value that holds no data bytes; callers that want to survive it catch it.
class RegistryValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the value `SubKeyRef` of the key `KeyName` under `KeyRoot` into `KeyVal`. A string
// value gives its text, a 32-bit number its decimal text; a value of any other type leaves
// `KeyVal` as it was and still counts as read. A missing key or value, or one longer than
// 1024 bytes, gives false and an empty `KeyVal`. Throws RegistryValueError for a value with no
// data bytes. The key is closed exactly once whatever happens.
bool GetKeyValue(Registry& registry, RegHandle KeyRoot, const std::string& KeyName,
                 const std::string& SubKeyRef, std::string& KeyVal);

}  // namespace about
