// The one-copy claim on Linux: a lock on pelorin.lock in the data folder.
#include "platform/instance.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__

TEST(InstanceClaim, OneHolderAtATimeAndFreeOnceItIsGone) {
    TempFolder folder;
    {
        auto first = platform::InstanceClaim::take(folder.path());
        ASSERT_TRUE(first) << first.error().text;
        EXPECT_TRUE(first->first());
        auto second = platform::InstanceClaim::take(folder.path());
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_FALSE(second->first());
        // Another data folder is another claim.
        TempFolder other;
        auto elsewhere = platform::InstanceClaim::take(other.path());
        ASSERT_TRUE(elsewhere) << elsewhere.error().text;
        EXPECT_TRUE(elsewhere->first());
    }
    auto again = platform::InstanceClaim::take(folder.path());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->first());
    struct stat lock {};
    ASSERT_EQ(::lstat((folder.path() / "pelorin.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 0777, 0600u) << "nobody else may open it, so nobody else can hold it";
}

// Whatever stands at the lock's path and is not a regular file makes the claim
// fail (nobody can tell then whether another copy runs); a link is never followed.
TEST(InstanceClaim, ALockPathThatIsNotARegularFileIsAnErrorAndNoLinkIsFollowed) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> damage;
    };
    const Case cases[] = {
        {"a folder", [](const auto& f) { std::filesystem::create_directories(f / "pelorin.lock" / "inside"); }},
        {"a dangling symlink", [](const auto& f) { std::filesystem::create_symlink(f / "target", f / "pelorin.lock"); }},
        {"a symlink to a regular file",
         [](const auto& f) {
             std::ofstream(f / "target") << "kept";
             std::filesystem::create_symlink(f / "target", f / "pelorin.lock");
         }},
        {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo((f / "pelorin.lock").c_str(), 0600), 0); }},
        {"no data folder", [](const auto& f) { std::filesystem::remove_all(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        const auto folder = home.path() / "pelorin";
        std::filesystem::create_directories(folder);
        c.damage(folder);
        const auto target = folder / "target";
        const bool had_target = std::filesystem::exists(target);
        auto claim = platform::InstanceClaim::take(folder);
        EXPECT_FALSE(claim) << "claimed through " << c.what;
        if (!claim) {
            EXPECT_NE(claim.error().text.find((folder / "pelorin.lock").string()), std::string::npos)
                << claim.error().text;
        }
        // Neither made nor locked through a link.
        EXPECT_EQ(std::filesystem::exists(target), had_target) << "made through the link";
        if (had_target) {
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file behind the link was locked";
            ::close(fd);
        }
    }
    EXPECT_FALSE(platform::InstanceClaim::take({})) << "no folder given";
}

#endif
