// The lookup over Windows' own registry, against a key the test writes for itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "about/registry.h"

namespace {

constexpr about::RegHandle kHKeyCurrentUser = 0x80000001;

// Gives each test a fresh key under the current user. Values are written with the Windows calls
// through key_ and read back through registry_, so the lookup is checked against data it did not
// write.
class RegistryKeyTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's keys.
        name_ = "Software\\tessvane-test-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The handle is closed before the key is deleted with all its values.
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
    }

    // Stores exactly the bytes given. Windows adds no terminator to a REG_SZ value here, so a
    // caller that wants one includes it in bytes.
    void set(const char* value, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(key_, value, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    std::string name_;
    HKEY key_ = nullptr;
    std::unique_ptr<about::Registry> registry_ = about::machineRegistry();
};

// The path has 29 characters; the length of 30 takes in the terminating zero, which must not show
// up in the text read back.
TEST_F(RegistryKeyTest, ReadsStringAndNumberValues) {
    set("PATH", REG_SZ, std::string("C:\\Program Files\\msinfo32.exe\0", 30));
    // Stored as its four raw bytes and expected back as decimal text.
    const DWORD number = 1234567;
    set("Count", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4));

    std::string KeyVal;
    EXPECT_TRUE(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "PATH", KeyVal));
    EXPECT_EQ(KeyVal, "C:\\Program Files\\msinfo32.exe");
    EXPECT_TRUE(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "path", KeyVal))
        << "value names ignore case";
    EXPECT_TRUE(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "Count", KeyVal));
    EXPECT_EQ(KeyVal, "1234567");
}

TEST_F(RegistryKeyTest, MissingValuesKeysAndLongValuesGiveFalseAndAnEmptyText) {
    set("Long", REG_SZ, std::string(1500, 'x'));
    // Filled beforehand so that an empty text afterwards proves the failed lookup cleared it; the
    // same is done again before the missing key.
    std::string KeyVal = "on entry";
    EXPECT_FALSE(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "Missing", KeyVal));
    EXPECT_EQ(KeyVal, "");
    KeyVal = "on entry";
    EXPECT_FALSE(
        about::GetKeyValue(*registry_, kHKeyCurrentUser, name_ + "\\none", "PATH", KeyVal));
    EXPECT_EQ(KeyVal, "");
    // KeyVal is already empty here, so the check after it shows that no part of the 1500
    // characters is handed out.
    EXPECT_FALSE(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "Long", KeyVal))
        << "more than the 1024 bytes the lookup reads";
    EXPECT_EQ(KeyVal, "");
}

// A value that exists but holds zero bytes is told apart from a missing one: it throws instead of
// returning false.
TEST_F(RegistryKeyTest, AnEmptyValueIsARunTimeError) {
    set("Empty", REG_BINARY, "");
    std::string KeyVal;
    EXPECT_THROW(about::GetKeyValue(*registry_, kHKeyCurrentUser, name_, "Empty", KeyVal),
                 about::RegistryValueError);
}

TEST(MachineRegistryTest, HandlesOfTheRegistryAreClosedOnce) {
    std::unique_ptr<about::Registry> registry = about::machineRegistry();
    // Starts at 0 so that the check after the call shows openKey stored a handle.
    about::RegHandle key = 0;
    ASSERT_EQ(registry->openKey(about::kHKeyLocalMachine, "SOFTWARE", 0, KEY_READ, key),
              about::kErrorSuccess);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(registry->closeKey(key), about::kErrorSuccess);
    EXPECT_EQ(
        registry->openKey(about::kHKeyLocalMachine, "SOFTWARE\\tessvane-none", 0, KEY_READ, key),
        about::kErrorFileNotFound);
}

}  // namespace
