#pragma once
// Makes a file or folder read-only until the end of the scope (POSIX).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace quilora::test {

// The mode does not stop root, so as root it is made immutable as well (chattr +i).
class ReadOnly {
public:
    explicit ReadOnly(std::filesystem::path path)
        : path_(std::move(path)), perms_(std::filesystem::status(path_).permissions()) {
        std::filesystem::permissions(path_, perms_ & ~(std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_write |
                                                       std::filesystem::perms::others_write));
        immutable_ = ::geteuid() == 0 && SetImmutable(true);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    ~ReadOnly() {
        if (immutable_)
            SetImmutable(false);
        std::error_code ec;
        std::filesystem::permissions(path_, perms_, ec);
    }
    bool Holds() const { return ::geteuid() != 0 || immutable_; }

private:
    bool SetImmutable(bool on) const {
        struct Fd {
            int fd;
            ~Fd() {
                if (fd >= 0)
                    ::close(fd);
            }
        } const file{::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        int flags = 0;
        if (file.fd < 0 || ::ioctl(file.fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(file.fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    std::filesystem::path path_;
    std::filesystem::perms perms_;
    bool immutable_ = false;
};

} // namespace quilora::test
