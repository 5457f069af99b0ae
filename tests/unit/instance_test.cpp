// The one-copy claim on Linux: a name in the abstract namespace, which has no
// access rights, so another user can take it first.
#include "platform/instance.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__

namespace {

// A child process of another user that holds `name` until the write end of
// `release` is closed; it says on `ready` whether it could.
pid_t squat(const std::string& name, const int ready[2], const int release[2]) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(release[1]);
    const int ready_fd = ready[1], release_fd = release[0];
    char ok = 0;
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0;
    }
    (void)::write(ready_fd, &ok, 1);
    char wait = 0;
    (void)::read(release_fd, &wait, 1);
    ::_exit(0);
}

}  // namespace

TEST(InstanceClaim, ANameTakenByAnotherUserIsNotAnotherCopy) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    TempFolder folder;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t squatter = squat(platform::instance_claim_name(folder.path()), ready, release);
    ASSERT_GT(squatter, 0);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1) << "the other user could not take the name";
    {
        auto first = platform::InstanceClaim::take(folder.path());
        ASSERT_TRUE(first) << first.error().text;
        EXPECT_TRUE(first->first()) << "another user's name made this copy hand over";
        // A second copy of this user still finds the first.
        auto second = platform::InstanceClaim::take(folder.path());
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_FALSE(second->first());
    }
    // With the first copy gone, the next one claims again.
    auto again = platform::InstanceClaim::take(folder.path());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->first());
    ::close(release[1]);
    ::waitpid(squatter, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

#endif
