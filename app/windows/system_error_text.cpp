/*
 * Matches a Win32 error code against groups of codes that mean the same to a user, each group
 * sharing one fixed text. A code in no group goes on to wide::errorMessage, and its number is put
 * in front of whatever comes back. The result is therefore never empty, even for a code the system
 * has no text for.
 */
#include "app/system_error_text.h"

#include <windows.h>

#include "app/windows/wide_text.h"

namespace app {
namespace {

// The SDK's number; mingw-w64's headers lack the name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

}  // namespace

std::string systemErrorText(int code) {
    // An HRESULT is not unwrapped: 0x80070005 does not match ERROR_ACCESS_DENIED, which is 5, and
    // takes the default path.
    switch (static_cast<DWORD>(code)) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "磁盘空间不足";
        case kErrorDiskQuotaExceeded:
            return "超出磁盘配额";
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return "没有访问权限";
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return "文件夹不存在";
        case ERROR_DIRECTORY:
            return "路径中有一部分不是文件夹";
        case ERROR_WRITE_PROTECT:
            return "磁盘有写保护";
        case ERROR_FILENAME_EXCED_RANGE:
            return "文件名太长";
        case ERROR_INVALID_NAME:
            return "文件名中有不允许的字符";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "打开的文件太多";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "已存在同名的文件";
        case ERROR_FILE_TOO_LARGE:
            return "文件太大";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "文件正被另一个程序使用";
        // Writing to a pipe whose reader has gone can fail with either code.
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
            return "读取方已关闭管道";
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
            return "输入输出错误";
        default:
            break;
    }
    const std::string text = wide::errorMessage(static_cast<DWORD>(code));
    // Without a system text the brackets go too, leaving the number alone.
    return "系统错误 " + std::to_string(code) + (text.empty() ? "" : "（" + text + "）");
}

}  // namespace app
