/*
 * Forwards the Registry calls to the Windows API and returns its result codes unchanged,
 * converting handles, types and sizes between the interface's own types and the native ones.
 */
#include <windows.h>

#include "about/registry.h"

namespace about {
namespace {

// The predefined roots are 32-bit values that Windows sign-extends into a handle.
HKEY nativeKey(RegHandle key) {
    // In a 64-bit build 0x80000002 becomes 0xFFFFFFFF80000002, the value of HKEY_LOCAL_MACHINE
    // there. Handles outside this range pass through as they are.
    if (key >= 0x80000000u && key <= 0xFFFFFFFFu) {
        return reinterpret_cast<HKEY>(
            static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(key))));
    }
    return reinterpret_cast<HKEY>(key);
}

class WindowsRegistry : public Registry {
  public:
    long openKey(RegHandle root, const std::string& subKey, std::uint32_t options,
                 std::uint32_t access, RegHandle& key) override {
        HKEY opened = nullptr;
        LONG result = RegOpenKeyExA(nativeKey(root), subKey.c_str(), options, access, &opened);
        // A failed open leaves 0 in `key`, so the caller does not keep an older handle.
        key = result == ERROR_SUCCESS ? reinterpret_cast<RegHandle>(opened) : 0;
        return result;
    }

    long queryValue(RegHandle key, const std::string& name, std::uint32_t& type,
                    unsigned char* data, std::uint32_t& size) override {
        DWORD nativeType = 0;
        // DWORD is unsigned long, a type distinct from std::uint32_t even at equal width, so the
        // API needs variables of its own to write to.
        DWORD nativeSize = size;
        LONG result =
            RegQueryValueExA(nativeKey(key), name.c_str(), nullptr, &nativeType, data, &nativeSize);
        type = nativeType;
        size = nativeSize;
        return result;
    }

    long closeKey(RegHandle key) override { return RegCloseKey(nativeKey(key)); }
};

}  // namespace

std::unique_ptr<Registry> machineRegistry() {
    return std::make_unique<WindowsRegistry>();
}

}  // namespace about
