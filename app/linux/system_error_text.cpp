/*
 * Turns an errno value into a Chinese message: a fixed text for the codes listed, and the number
 * with the C library's own text for the rest.
 */
#include "app/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace app {

std::string systemErrorText(int code) {
    switch (code) {
        case ENOSPC:
            return "磁盘空间不足";
        case EDQUOT:
            return "超出磁盘配额";
        case EACCES:
        case EPERM:
            return "没有访问权限";
        // Blames the folder, which fits a file opened with creation, where a missing file alone is
        // no error.
        case ENOENT:
            return "文件夹不存在";
        case ENOTDIR:
            return "路径中有一部分不是文件夹";
        case EISDIR:
            return "这是一个文件夹，不是文件";
        case EROFS:
            return "文件系统是只读的";
        case ENAMETOOLONG:
            return "文件名太长";
        case EMFILE:
        case ENFILE:
            return "打开的文件太多";
        case EFBIG:
            return "文件太大";
        case EIO:
            return "输入输出错误";
        case ELOOP:
            return "符号链接层数太多";
        case ENXIO:
            return "没有程序在读取这个管道或设备";
        case EPIPE:
            return "读取方已关闭管道";
        case ETXTBSY:
            return "文件正在被执行";
        case EBUSY:
            return "文件正忙";
        case EEXIST:
            return "已存在同名的文件";
        default:
            break;
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The string is built before `buffer` goes out of scope, as `text` may point into it. EINVAL,
    // 22 on Linux, starts "系统错误 22".
    return "系统错误 " + std::to_string(code) + "（" + text + "）";
}

}  // namespace app
