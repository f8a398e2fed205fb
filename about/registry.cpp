/*
 * Reads one registry value as text: GetKeyValue opens the key, readValue fetches the bytes into a
 * fixed buffer and converts them by type, and the key is closed before a result or an exception
 * reaches the caller.
 */
#include "about/registry.h"

#include <algorithm>
#include <array>

namespace about {
namespace {

constexpr std::uint32_t kBufferSize = 1024;

std::string dwordText(const unsigned char* bytes, std::uint32_t count) {
    // Little-endian; the trimmed zero byte, if any, was the most significant one.
    std::uint32_t number = 0;
    // Starts at the most significant byte: 2C 01 00 gives 0, then 1, then 0x12C, so the text is
    // "300".
    for (std::uint32_t i = std::min<std::uint32_t>(count, 4); i > 0; --i) {
        number = (number << 8) | bytes[i - 1];
    }
    return std::to_string(number);
}

bool readValue(Registry& registry, RegHandle key, const std::string& SubKeyRef,
               std::string& KeyVal) {
    std::array<unsigned char, kBufferSize> buffer{};
    std::uint32_t size = kBufferSize;
    std::uint32_t type = 0;
    if (registry.queryValue(key, SubKeyRef, type, buffer.data(), size) != kErrorSuccess) {
        KeyVal.clear();
        return false;
    }
    // Keeps the index `size - 1` inside the buffer whatever size the registry reports.
    size = std::min(size, kBufferSize);
    if (size == 0) throw RegistryValueError("registry value \"" + SubKeyRef + "\" has no data");

    // Drops one final zero whatever the type: a string's terminator, or a number's top byte, whose
    // loss leaves the number unchanged.
    std::uint32_t length = buffer[size - 1] == 0 ? size - 1 : size;
    if (type == kRegSz) {
        KeyVal.assign(reinterpret_cast<const char*>(buffer.data()), length);
    } else if (type == kRegDword) {
        KeyVal = dwordText(buffer.data(), length);
    }
    return true;
}

}  // namespace

bool GetKeyValue(Registry& registry, RegHandle KeyRoot, const std::string& KeyName,
                 const std::string& SubKeyRef, std::string& KeyVal) {
    RegHandle key = 0;
    if (registry.openKey(KeyRoot, KeyName, 0, kKeyAccess, key) != kErrorSuccess) {
        KeyVal.clear();
        registry.closeKey(0);
        return false;
    }
    bool result = false;
    try {
        result = readValue(registry, key, SubKeyRef, KeyVal);
    } catch (...) {
        // readValue throws for an empty value, and the open handle would leak if the exception
        // passed straight through.
        registry.closeKey(key);
        throw;
    }
    registry.closeKey(key);
    return result;
}

}  // namespace about
